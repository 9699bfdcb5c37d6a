#pragma once

#include <QFont>
#include <QRect>

namespace ui {

// Dialog units scale with the dialog font: a horizontal unit is a quarter
// of the average character width, a vertical one an eighth of the height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int averageCharWidth, int fontHeight)
        : m_xSixteenths(averageCharWidth * kSixteenths), m_charHeight(fontHeight) {}

    int ToPixelsX(int units) const { return units * m_xSixteenths / (4 * kSixteenths); }
    int ToPixelsY(int units) const { return units * m_charHeight / 8; }
    QRect ToPixels(int x, int y, int width, int height) const;

    // These units, or wider ones if `units` across must give at least
    // `pixels`: for a desktop font whose texts run wider, against its
    // average character, than the font the layout was drawn for.
    DialogUnits WidenedToFit(int units, int pixels) const;

    // In pixels; a widened unit's is fractional, and this rounds it down.
    int averageCharWidth() const { return m_xSixteenths / kSixteenths; }
    int fontHeight() const { return m_charHeight; }

private:
    // The average character width is kept in sixteenths of a pixel, so that
    // a widened unit can grow by less than a whole pixel per character.
    static constexpr int kSixteenths = 16;
    int m_xSixteenths;
    int m_charHeight;
};

} // namespace ui
