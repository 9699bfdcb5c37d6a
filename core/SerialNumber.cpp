/*
 * Reads the leading integer of a serial number much as strtol does, clamping to 32 bits instead of
 * failing.
 */
#include "core/SerialNumber.h"

#include <limits>

namespace bridge {
namespace {
bool IsCSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}
} // namespace

int32_t SerialNumberValue(const QString& serialNumber) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    qsizetype i = 0;
    const qsizetype n = serialNumber.size();
    while (i < n && IsCSpace(serialNumber[i])) {
        ++i;
    }
    bool negative = false;
    if (i < n && (serialNumber[i] == u'+' || serialNumber[i] == u'-')) {
        negative = serialNumber[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    for (; i < n && serialNumber[i] >= u'0' && serialNumber[i] <= u'9'; ++i) {
        value = value * 10 + (serialNumber[i].unicode() - u'0');
        // The cap is one above kMax, 2147483648, so that a minus sign can still give the exact
        // 32-bit minimum. The next round then reaches at most 21474836489, far within 64 bits.
        if (value > kMax + 1) {
            value = kMax + 1; // saturated; keep reading digits without overflow
        }
    }
    if (negative) {
        // "-2147483648" comes through exactly, and anything lower is held at that value.
        return static_cast<int32_t>(-value < kMin ? kMin : -value);
    }
    return static_cast<int32_t>(value > kMax ? kMax : value);
}

} // namespace bridge
