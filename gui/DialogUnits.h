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
        : m_charWidth(averageCharWidth), m_charHeight(fontHeight) {}

    int ToPixelsX(int units) const { return units * m_charWidth / 4; }
    int ToPixelsY(int units) const { return units * m_charHeight / 8; }
    QRect ToPixels(int x, int y, int width, int height) const;

    int averageCharWidth() const { return m_charWidth; }
    int fontHeight() const { return m_charHeight; }

private:
    int m_charWidth;
    int m_charHeight;
};

} // namespace ui
