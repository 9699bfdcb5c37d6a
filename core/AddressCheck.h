// What counts as an address to send to a device.
#pragma once

#include <QString>

namespace core {

// Four decimal octets from 0 to 255, separated by dots, or by commas as the
// device writes them back; one separator kind throughout, nothing around.
bool isAddress(const QString& text);

} // namespace core
