/*
 * Checks the text for each listed status code, including the codes just outside the known runs,
 * such as 0x06, 0x0F and 0x17. The values above 0xFF guard against cutting the code to its low
 * byte: 0x100 would then read as "Success" and 0x1FF as "Unknown error", where both must give
 * "Unknown status".
 */
#include "core/StatusText.h"

#include <gtest/gtest.h>

namespace {

TEST(StatusTextTest, GivesTheTextOfEachStatus) {
    const struct {
        HID_UART_STATUS status;
        const char* text;
    } cases[] = {
        {0x00, "Success"},
        {0x01, "Device not found"},
        {0x02, "Invalid handle"},
        {0x03, "Invalid device object"},
        {0x04, "Invalid parameter"},
        {0x05, "Invalid request length"},
        {0x06, "Unknown status"},
        {0x0F, "Unknown status"},
        {0x10, "Read error"},
        {0x11, "Write error"},
        {0x12, "Read timed out"},
        {0x13, "Write timed out"},
        {0x14, "Device I/O failed"},
        {0x15, "Device access error"},
        {0x16, "Device not supported"},
        {0x17, "Unknown status"},
        {0xFE, "Unknown status"},
        {0xFF, "Unknown error"},
        {0x100, "Unknown status"},
        {0x1FF, "Unknown status"},
        {0xFFFFFFFF, "Unknown status"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetStatusText(c.status), QString::fromLatin1(c.text))
            << "status 0x" << std::hex << c.status;
    }
}

} // namespace
