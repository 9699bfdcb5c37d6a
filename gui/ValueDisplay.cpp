#include "gui/ValueDisplay.h"

#include <QPainter>

namespace ui {

namespace {
// The sunken edge, as wide as QFrame's one-pixel panel.
constexpr int kEdge = 1;
} // namespace

ValueDisplay::ValueDisplay(QWidget* parent) : QLabel(parent) {
    // Texts shown here may come from a device: never interpret them.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The edge is drawn in paintEvent; the shadow still says what it is.
    setFrameStyle(QFrame::NoFrame | QFrame::Sunken);
    setContentsMargins(kEdge, kEdge, kEdge, kEdge);
    // The text keeps the distance from the edge that a framed QLabel keeps.
    setIndent(fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2);
}

// QFrame draws its panel with aliased lines on the widget's outermost
// pixels. At a fractional scale (125 %, 150 %) a widget begins and ends
// between device pixels, and such a line can land on a device pixel the
// widget does not own and vanish. Antialiased lines half a pixel inside
// always cover part of the widget's own pixels, and at whole scales they
// are the same crisp lines.
void ValueDisplay::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal half = kEdge / 2.0;
    const QRectF edge = QRectF(rect()).adjusted(half, half, -half, -half);
    painter.setPen(QPen(palette().color(QPalette::Dark), kEdge));
    painter.drawLine(edge.topLeft(), edge.topRight());
    painter.drawLine(edge.topLeft(), edge.bottomLeft());
    painter.setPen(QPen(palette().color(QPalette::Light), kEdge));
    painter.drawLine(edge.bottomLeft(), edge.bottomRight());
    painter.drawLine(edge.topRight(), edge.bottomRight());
}

} // namespace ui
