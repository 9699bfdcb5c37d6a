#include "gui/BusyCursor.h"

#include <QApplication>
#include <QWidget>

namespace gui {

BusyCursor::BusyCursor(QWidget* window) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // repaint(), not update(): no event is handled until the sequence ends.
    if (window != nullptr && window->isVisible()) {
        window->repaint();
    }
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

} // namespace gui
