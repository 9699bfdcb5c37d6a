// The integer value that decides whether a bridge's serial number is listed.
#include "core/SerialNumber.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct Case {
    const char* serial;
    int32_t value;
};

// Reading stops at the first character that is no digit, so "12AB" gives 12. A number outside 32
// bits is clamped, not wrapped: 99999999999 gives 2147483647.
TEST(SerialNumberValue, TakesTheLeadingSignedDecimalAndSaturates) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const Case cases[] = {
        {"0001234", 1234},
        {"ABC", 0},
        {"0", 0},
        {"000", 0},
        {"12AB", 12},
        {"-3", -3},
        {" 42", 42},
        {"\t+7", 7},
        {"99999999999", kMax},
        {"-99999999999", kMin},
        {"", 0},
        {"-", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge::SerialNumberValue(QString::fromLatin1(c.serial)), c.value)
            << '"' << c.serial << '"';
        // Acceptance must follow the value: "000" and "ABC" both give 0 and are refused, while
        // "-3" is accepted.
        EXPECT_EQ(bridge::IsAcceptedSerialNumber(QString::fromLatin1(c.serial)), c.value != 0)
            << '"' << c.serial << '"';
    }
}

} // namespace
