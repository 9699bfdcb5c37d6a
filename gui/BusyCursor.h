// While the dialog's thread sleeps through the device's pacing, nothing is
// drawn and no input is handled: show what changed first, and the busy
// pointer until it is over; what the user clicked or typed meanwhile is
// dropped then, not carried out after the block as if it came later.
#pragma once

class QWidget;

namespace gui {

class BusyCursor {
public:
    // Paints `window` with its controls as they are now, then sets the
    // busy pointer over the whole application.
    explicit BusyCursor(QWidget* window);
    // Drops the input that waits to be handled, then restores the pointer.
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace gui
