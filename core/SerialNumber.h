#pragma once

#include <QString>
#include <cstdint>

namespace bridge {

// The integer a serial number starts with: leading white space, an optional
// sign, then decimal digits; 0 when no digit follows. Values beyond 32 bits
// saturate, so a long numeric serial never reads as 0.
int32_t SerialNumberValue(const QString& serialNumber);

// Bridges whose serial number has no non-zero value are not ours to list.
inline bool IsAcceptedSerialNumber(const QString& serialNumber) {
    return SerialNumberValue(serialNumber) != 0;
}

} // namespace bridge
