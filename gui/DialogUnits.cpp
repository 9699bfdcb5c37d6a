#include "gui/DialogUnits.h"

#include <QFontMetrics>

namespace ui {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average over the alphabet, rounded, as dialog layouts have always
    // been measured; a font's own average width runs narrow for text.
    static const QString kAlphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_xSixteenths = (metrics.horizontalAdvance(kAlphabet) / 26 + 1) / 2 * kSixteenths;
    m_charHeight = metrics.height();
}

DialogUnits DialogUnits::WidenedToFit(int units, int pixels) const {
    DialogUnits widened = *this;
    if (units > 0 && ToPixelsX(units) < pixels) {
        // The least width, in sixteenths, whose units across reach pixels.
        const int perFourUnits = 4 * kSixteenths;
        widened.m_xSixteenths = (pixels * perFourUnits + units - 1) / units;
    }
    return widened;
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
    const int left = ToPixelsX(x);
    const int top = ToPixelsY(y);
    return QRect(left, top, ToPixelsX(x + width) - left, ToPixelsY(y + height) - top);
}

} // namespace ui
