// The step from a udev event of a hidraw node to what the dialog's
// device-change handler receives: the hot-plug path of real bridges.
#include "bridge/HidUart.h"
#include "gui/platform/UdevNotifier.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform::DBT_DEVICEARRIVAL;
using platform::DBT_DEVICEREMOVECOMPLETE;

TEST(UdevEventTest, ActionAndNodeGiveTheDeviceChange) {
    // The action must match "add" or "remove" exactly, lower case included, and a null or empty
    // node gives no event. The hidraw12 row shows that a missing sysname does not hold an arrival
    // back.
    const struct {
        const char* action;
        const char* devnode;
        const char* sysname;
        unsigned code; // 0: no event for the dialog
        const char* name;
    } cases[] = {
        {"add", "/dev/hidraw3", "hidraw3", DBT_DEVICEARRIVAL, "/dev/hidraw3"},
        {"remove", "/dev/hidraw3", "hidraw3", DBT_DEVICEREMOVECOMPLETE, "/dev/hidraw3"},
        {"add", "/dev/hidraw12", nullptr, DBT_DEVICEARRIVAL, "/dev/hidraw12"},
        {"bind", "/dev/hidraw3", "hidraw3", 0, ""},
        {"change", "/dev/hidraw3", "hidraw3", 0, ""},
        {"ADD", "/dev/hidraw3", "hidraw3", 0, ""},
        {nullptr, "/dev/hidraw3", "hidraw3", 0, ""},
        {"add", nullptr, "hidraw3", 0, ""},
        {"remove", "", "hidraw3", 0, ""},
    };
    for (const auto& c : cases) {
        const auto change = platform::deviceChangeFromUdev(c.action, c.devnode, c.sysname);
        const std::string label =
            std::string(c.action ? c.action : "(null)") + " " + (c.devnode ? c.devnode : "(null)");
        if (c.code == 0) {
            EXPECT_FALSE(change) << label;
            continue;
        }
        // Ends the test on an empty result, because the lines below dereference it.
        ASSERT_TRUE(change) << label;
        EXPECT_EQ(change->eventCode, c.code) << label;
        EXPECT_EQ(change->record.name.toStdString(), c.name) << label;
        EXPECT_EQ(change->record.deviceType, platform::DBT_DEVTYP_DEVICEINTERFACE) << label;
        HidUartGuid hid{};
        HidUart_GetHidGuid(&hid);
        // The record must carry the same class GUID that the HidUart library reports, byte for
        // byte. The comparison reads sizeof hid bytes from the record's field, so that field must
        // not be smaller.
        EXPECT_EQ(std::memcmp(&change->record.classGuid, &hid, sizeof hid), 0) << label;
    }
}

} // namespace
