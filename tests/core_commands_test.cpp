// The core's pure pieces that the dialog and the command line share: the
// address check and the commands a query and an apply send.
#include "QtPrinters.h"
#include "core/AddressCheck.h"
#include "core/CommandLink.h"
#include "core/DeviceCommands.h"

#include <gtest/gtest.h>

namespace {

TEST(AddressCheck, TakesFourOctetsWithOneKindOfSeparator) {
    struct Case {
        QString text;
        std::optional<core::Octets> octets;
    };
    const std::vector<Case> cases = {
        {"192.168.0.10", core::Octets{192, 168, 0, 10}},
        {"0.0.0.0", core::Octets{0, 0, 0, 0}},
        {"255.255.255.255", core::Octets{255, 255, 255, 255}},
        {"10,0,0,20", core::Octets{10, 0, 0, 20}},
        // A leading zero reads as octal to some programs: not what the user meant.
        {"010.0.0.5", std::nullopt},
        {"10.0.0.05", std::nullopt},
        {"00.0.0.0", std::nullopt},
        {"010,001,000,009", std::nullopt},
        {"10.0.0.0", core::Octets{10, 0, 0, 0}},
        {"256.0.0.1", std::nullopt},
        {"300.1.2.3", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2,3.4", std::nullopt},
        {"1..3.4", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"0001.2.3.4", std::nullopt},
        {"hello", std::nullopt},
        {"", std::nullopt},
        // Arabic-Indic digits are digits to Unicode, not to a device.
        {QString::fromUtf8("\u0661.2.3.4"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::parseAddress(c.text), c.octets) << c.text.toStdString();
        EXPECT_EQ(core::isAddress(c.text), c.octets.has_value()) << c.text.toStdString();
    }
}

// What the device writes back is read, not sent: its leading zeros count
// as decimal.
TEST(AddressCheck, ReadsADevicesPaddedAddressAsDecimal) {
    struct Case {
        QString text;
        std::optional<core::Octets> octets;
    };
    const std::vector<Case> cases = {
        {"010,001,000,009", core::Octets{10, 1, 0, 9}},
        {"192.168.0.10", core::Octets{192, 168, 0, 10}},
        {"0001,2,3,4", std::nullopt},
        {"256,0,0,1", std::nullopt},
        {"1,2,3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::parseReportedAddress(c.text), c.octets) << c.text.toStdString();
    }
}

// The commands carry no carriage return here; it shows up only in what the bridge receives.
TEST(DeviceCommands, QueryAsksForTheFiveSettingsAfterTheReadyCommand) {
    EXPECT_EQ(core::queryCommands(), QStringList({"U2XK1DRI=1", "U2XK1NWP1?", "U2XK1NWP2?",
                                                  "U2XK1NWP3?", "U2XK1NWP4?", "U2XK1NWP5?"}));
}

TEST(DeviceCommands, ApplySendsDhcpFirstThenTheGivenAddressesWithCommas) {
    using core::UnsetDhcp;
    struct Case {
        const char* name;
        core::NetworkChanges changes;
        UnsetDhcp unset;
        QStringList commands;
    };
    const std::vector<Case> cases = {
        {"nothing chosen, as the dialog sends it", {}, UnsetDhcp::SendEmpty, {"U2XK1NWP5="}},
        {"nothing chosen, left alone", {}, UnsetDhcp::Leave, {}},
        {"dhcp on", {true, "", "", ""}, UnsetDhcp::Leave, {"U2XK1NWP5=1"}},
        {"dhcp off", {false, "", "", ""}, UnsetDhcp::SendEmpty, {"U2XK1NWP5=0"}},
        {"all, order 5 1 3 4",
         {false, "192.168.0.10", "255.255.255.0", "192.168.0.1"},
         UnsetDhcp::SendEmpty,
         {"U2XK1NWP5=0", "U2XK1NWP1=192,168,0,10", "U2XK1NWP3=255,255,255,0",
          "U2XK1NWP4=192,168,0,1"}},
        {"gateway only, commas as typed",
         {std::nullopt, "", "", "10,0,0,1"},
         UnsetDhcp::Leave,
         {"U2XK1NWP4=10,0,0,1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::applyCommands(c.changes, c.unset), c.commands) << c.name;
    }
}

// The query has 10 characters, so 10 times 25 gives 250; counting the carriage return would make
// it 275. The longer command has 22 characters, which gives 550. The pauses expected in the
// connection tests rest on the same rule.
TEST(CommandLink, PacingIs25MsPerCharacterWithoutTheCr) {
    EXPECT_EQ(core::pacingFor("U2XK1NWP1?"), 250u);
    EXPECT_EQ(core::pacingFor("U2XK1NWP1=192,168,0,10"), 550u);
    EXPECT_EQ(core::pacingFor(""), 0u);
}

} // namespace
