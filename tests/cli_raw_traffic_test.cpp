// send and monitor: the raw traffic of one bridge, on an emulated bench.
#include "ProvisioningFixture.h"
#include "cli/RawTraffic.h"
#include "tray/ExitCodes.h"
#include "tray/Provisioning.h"

namespace {

using namespace cli;
using namespace traytest;
using namespace tray;

TEST_F(ProvisioningTest, SendWritesTheLineOrTheHexBytesAsGiven) {
    struct Case {
        QString text;
        bool hex, noCr;
        std::string wire;
    };
    const std::vector<Case> cases = {
        {"U2XK1NWP1?", false, false, "U2XK1NWP1?\r"},
        {"U2XK1NWP1?", false, true, "U2XK1NWP1?"},
        {QString::fromUtf16(u"caf\u00e9 \u20ac"), false, true, "caf\xe9 \xac"},
        {"55 2c,0D 0a 1", true, false, "\x55\x2c\x0d\x0a\x01"},
    };
    auto bridge = AddDevice("1001");
    for (const Case& c : cases) {
        const std::optional<QByteArray> bytes = bytesToSend(c.text, c.hex, c.noCr);
        ASSERT_TRUE(bytes) << c.text.toStdString();
        Conversation conversation;
        ASSERT_EQ(conversation.open("1001").exitCode, kExitOk);
        bridge->clearLog();
        EXPECT_EQ(conversation.sendBytes(*bytes, 0).exitCode, kExitOk);
        EXPECT_EQ(std::string(bridge->transmitted().begin(), bridge->transmitted().end()), c.wire)
            << c.text.toStdString();
    }
}

TEST_F(ProvisioningTest, MonitorPrintsWhatArrivesUntilItEnds) {
    struct Case {
        const char* name;
        bool hex;
        std::string arriving;
        bool unplug;
        bool stopped;
        int exitCode;
        QString printed;
    };
    const std::vector<Case> cases = {
        {"lines, the tail at the end", false, "WP1=1\r\nWP2=\x1b[1m\r\rLF\ntail\xe9", false, false,
         kExitOk, "WP1=1\nWP2=\\x1B[1m\n\nLF\ntail\\xE9\n"},
        {"hex dump", true, "AB\r", false, false, kExitOk,
         "41 42 0d " + QString(13 * 3, ' ') + QChar(0x2502) + "AB." + QString(13, ' ') + "\n"},
        {"stopped at once", false, "", false, true, kExitOk, ""},
        {"unplugged", false, "", true, false, kExitIoFailed, ""},
    };
    for (const Case& c : cases) {
        auto bridge = AddDevice("1001");
        Conversation conversation;
        ASSERT_EQ(conversation.open("1001").exitCode, kExitOk);
        bridge->receiveOnUart(std::vector<uint8_t>(c.arriving.begin(), c.arriving.end()));
        if (c.unplug) {
            bench.unplug("1001");
        }
        QString printed, message;
        const std::atomic<bool> stop{c.stopped};
        const int code = monitorBridge(
            conversation, {c.hex, 200}, stop, [&](const QString& text) { printed += text; },
            message);
        EXPECT_EQ(code, c.exitCode) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
        EXPECT_EQ(message, c.unplug ? "monitoring 1001: the bridge was unplugged; plug it in "
                                      "again and restart the monitor"
                                    : "")
            << c.name;
        bench.remove("1001");
    }
}

// A close that gives up waiting for the transmit FIFO to drain: the last
// bytes may not have left the bridge, and the command says so.
TEST_F(ProvisioningTest, AnUndrainedCloseAfterTheLastCommandIsAFailure) {
    BridgeCalls undrained;
    undrained.close = [](HID_UART_DEVICE device, uint32_t* dropped) {
        HidUart_Close(device);
        *dropped = 11;
        return static_cast<HID_UART_STATUS>(HID_UART_WRITE_TIMED_OUT);
    };
    AddDevice("1001");
    const ContractCalls calls(undrained);
    core::NetworkChanges changes;
    changes.dhcpEnabled = false;
    for (const bool verify : {true, false}) {
        const Outcome set = setSettings("1001", changes, verify, kShortTimeoutMs);
        const QString last = verify ? "U2XK1NWP5?" : "U2XK1NWP5=0";
        EXPECT_EQ(set.exitCode, kExitIoFailed) << verify;
        EXPECT_EQ(set.result, Result::FailedMidway) << verify;
        EXPECT_EQ(set.message,
                  QString("closing 1001: the bridge's transmit buffer did not drain and 11 bytes "
                          "were dropped, so the last bytes sent (\"%1\") may not have reached the "
                          "device; check the device's cable and power, then read it with "
                          "'tamsel-cli get 1001'")
                      .arg(last))
            << verify;
        EXPECT_EQ(set.unconfirmed, QStringList{last}) << verify;
    }
    const Outcome sent = sendRaw("1001", "U2XK1DRI=1\r", 0);
    EXPECT_EQ(sent.exitCode, kExitIoFailed);
    EXPECT_EQ(sent.message, "closing 1001: the bridge's transmit buffer did not drain and 11 "
                            "bytes were dropped, so the last bytes sent (\"U2XK1DRI=1\\x0D\") may "
                            "not have reached the device; check the device's cable and power, "
                            "then read it with 'tamsel-cli get 1001'");
    // A get writes only questions: its close is no failure of the command.
    EXPECT_EQ(getSettings("1001", kShortTimeoutMs).exitCode, kExitOk);
}

} // namespace
