// The texts of the failure messages, with the status text in them.
#pragma once

#include "bridge/HidUart.h"
#include "core/SubnetCheck.h"

#include <QString>

namespace core {

QString connectFailedText(const QString& serialNumber, HID_UART_STATUS status);
QString disconnectFailedText(HID_UART_STATUS status);
QString transmitFailedText(HID_UART_STATUS status);
// A non-empty edit that holds no address; nothing is sent.
QString badAddressText(const QString& field, const QString& text);
// Values a device would take and then be lost on the network with; the
// user may send them all the same.
QString sendAnywayText(const std::vector<SubnetProblem>& problems);

} // namespace core
