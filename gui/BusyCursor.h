// While the dialog's thread sleeps through the device's pacing, nothing is
// drawn: show what changed first, and the busy pointer until it is over.
#pragma once

class QWidget;

namespace gui {

class BusyCursor {
public:
    // Paints `window` with its controls as they are now, then sets the
    // busy pointer over the whole application.
    explicit BusyCursor(QWidget* window);
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace gui
