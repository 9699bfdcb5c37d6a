#include "gui/BusyCursor.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace gui {
namespace {

// Swallows every input event (pointer, keys, wheel, touch, context menu)
// for as long as it is installed; everything else passes.
class InputDropper : public QObject {
public:
    InputDropper() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputDropper() override { QCoreApplication::instance()->removeEventFilter(this); }
    InputDropper(const InputDropper&) = delete;
    InputDropper& operator=(const InputDropper&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->isInputEvent() || QObject::eventFilter(watched, event);
    }
};

} // namespace

BusyCursor::BusyCursor(QWidget* window) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // repaint(), not update(): no event is handled until the sequence ends.
    if (window != nullptr && window->isVisible()) {
        window->repaint();
    }
}

BusyCursor::~BusyCursor() {
    {
        // What the window system queued during the block is handled now,
        // with the input in it dropped: a double click on Connect is one
        // connect, a click on Clear Info during the pacing empties nothing.
        // Timers wait for the event loop, as they would without this.
        const InputDropper dropper;
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers);
    }
    QApplication::restoreOverrideCursor();
}

} // namespace gui
