/*
 * Builds the failure messages from fixed English templates, with the status wording from
 * GetStatusText and the address rule from addressRule.
 */
#include "core/Messages.h"

#include "core/AddressCheck.h"
#include "core/StatusText.h"

namespace core {

QString connectFailedText(const QString& serialNumber, HID_UART_STATUS status) {
    return QStringLiteral("Failed to connect to %1: %2").arg(serialNumber, GetStatusText(status));
}

QString disconnectFailedText(HID_UART_STATUS status) {
    return QStringLiteral("Failed to disconnect: %1").arg(GetStatusText(status));
}

QString transmitFailedText(HID_UART_STATUS status) {
    return QStringLiteral("Failed to transmit : %1").arg(GetStatusText(status));
}

QString badAddressText(const QString& field, const QString& text) {
    // One arg() call with all the values fills the markers in a single pass, so a "%3" that the
    // user typed is shown unchanged.
    return QStringLiteral("Nothing was sent: the %1 \"%2\" is not an address. Type %3, for "
                          "example 192.168.0.10.")
        .arg(field, text, addressRule());
}

} // namespace core
