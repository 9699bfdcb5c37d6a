// Text to bytes on the bridge's UART: command lines with their CR and their
// pacing, and raw bytes.
#pragma once

#include "bridge/HidUart.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace core {

// Blocks its caller for the given time; the dialog's blocks its thread, a
// test's records the value.
using Pacer = std::function<void(unsigned milliseconds)>;

// The protocol's pacing after `command`, counted in its UTF-16 units.
unsigned pacingFor(const QString& command);

// What the raw transmit box sends for a text: in ASCII mode one byte per
// UTF-16 unit; in hex mode the cleaned digit pairs, with the text the box
// shows afterwards. Nothing to send gives empty bytes.
struct TransmitBytes {
    QByteArray bytes;
    std::optional<QString> shownText;
};
TransmitBytes transmitBytesFor(const QString& text, bool ascii);

// Writes the bytes to the open bridge in one call; its status.
HID_UART_STATUS writeBytes(HID_UART_DEVICE handle, const QByteArray& bytes);

// Sends whole command lines to one open bridge, paced. A write that fails
// goes to onFailure and the caller's sequence goes on.
class CommandLink {
public:
    using FailureHandler = std::function<void(HID_UART_STATUS status)>;

    CommandLink(HID_UART_DEVICE handle, Pacer pacer, FailureHandler onFailure = {});

    // False when nothing was written because the bridge is not open; the
    // pacing is taken all the same, as the device cannot tell.
    bool sendCommand(const QString& command, bool pace = true);

private:
    HID_UART_DEVICE m_handle;
    Pacer m_pacer;
    FailureHandler m_onFailure;
};

} // namespace core
