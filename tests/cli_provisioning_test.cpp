// Getting and setting one device as a script does, on an emulated bench:
// what it reads, what goes on the wire, and the exit code of each failure.
#include "QtPrinters.h"
#include "bridge/HidTransport.h"
#include "cli/BridgeCalls.h"
#include "cli/ExitCodes.h"
#include "cli/Provisioning.h"
#include "cli/RawTraffic.h"
#include "cli/tray/Apply.h"
#include "cli/tray/Inventory.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"
#include "sim/XkvDevice.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace cli;

// Puts an emulated bench under the real command code by installing its transport for the whole
// process. Tests that install another transport on top have to put this one back before theirs
// goes away.
class ProvisioningTest : public ::testing::Test {
protected:
    // The body runs after the members exist, so the pointer installed here refers to a finished
    // transport. The destructor's body in turn runs before the members are destroyed, so the
    // pointer is cleared while the transport is still there.
    ProvisioningTest() { bridge::SetHidTransport(&transport); }
    ~ProvisioningTest() override { bridge::SetHidTransport(nullptr); }

    std::shared_ptr<sim::EmulatedBridge> AddDevice(const std::string& serial, int settings = 1) {
        return bench.addXkvBridge({serial}, sim::Bench::defaultNetworkSettings(settings));
    }
    static std::shared_ptr<sim::XkvDevice> Device(const sim::EmulatedBridge& bridge) {
        return sim::Bench::xkvDevice(bridge);
    }

    // The bench must stand before the transport, which is built from a reference to it: members
    // are made in this order and destroyed in reverse.
    sim::Bench bench;
    sim::EmulatorTransport transport{bench};
};

// For the cases that have to sit out a timeout. It also shows in an expected message as "0.3 s",
// so a change here changes that text.
constexpr int kShortTimeoutMs = 300;

// The lines of one full read in the order they are sent, without their carriage returns: the
// opening command and then the five questions. Tests compare it with `sent`, and take its
// beginning when a read breaks off.
QStringList Queries() {
    return {"U2XK1DRI=1", "U2XK1NWP1?", "U2XK1NWP2?", "U2XK1NWP3?", "U2XK1NWP4?", "U2XK1NWP5?"};
}

// Library calls as the library's contract allows them and the emulated
// bench cannot make them yet, for as long as this object lives.
class ContractCalls {
public:
    // The current calls are saved in the initializer, before the body overwrites them; the other
    // way round the originals would be lost.
    explicit ContractCalls(BridgeCalls calls) : m_saved(bridgeCalls()) { bridgeCalls() = calls; }
    ~ContractCalls() { bridgeCalls() = m_saved; }
    // A copy would put the saved calls back a second time, perhaps in the middle of a later
    // replacement, so copying is ruled out.
    ContractCalls(const ContractCalls&) = delete;
    ContractCalls& operator=(const ContractCalls&) = delete;

private:
    BridgeCalls m_saved;
};

// A write of `line` whose verdict never comes: handed to the kernel (and
// so delivered), or not, and then timed out.
BridgeCalls WriteTimesOutAt(std::string line, bool handedOver) {
    // Only the write is replaced; the other calls keep what a default BridgeCalls holds.
    BridgeCalls calls;
    // The carriage return is added because a command line reaches the library in one write
    // together with it. The comparison is with the whole write, so the line must match exactly.
    calls.write = [line = line + "\r", handedOver](HID_UART_DEVICE device, const uint8_t* bytes,
                                                   uint32_t count, uint32_t* written) {
        if (std::string(reinterpret_cast<const char*>(bytes), count) != line) {
            return HidUart_Write(device, bytes, count, written);
        }
        *written = 0;
        // The count written tells the two cases apart for the caller, since the status is the same
        // timeout. A real write fills in the count, and its own status is dropped; without one the
        // count stays 0, as if nothing had left the library.
        if (handedOver) {
            HidUart_Write(device, bytes, count, written);
        }
        return static_cast<HID_UART_STATUS>(HID_UART_WRITE_TIMED_OUT);
    };
    return calls;
}

// Stands between a bridge and its device and spoils the device's answer
// lines that `spoil` picks, as noise or lost bytes on the line would; the
// device itself takes every command as it comes.
class SpoilingPeer final : public sim::UartPeer {
public:
    using Spoil = std::function<std::string(const std::string& line)>;
    SpoilingPeer(std::shared_ptr<sim::XkvDevice> device, Spoil spoil)
        : m_device(std::move(device)), m_spoil(std::move(spoil)) {}

    // The real device answers first and in full, so its settings change even when the answer is
    // spoiled afterwards. That lets a test tell what the device did from what the command could
    // read.
    std::vector<uint8_t> receive(std::span<const uint8_t> bytes,
                                 const bridge::report::UartConfig& config) override {
        const std::vector<uint8_t> answered = m_device->receive(bytes, config);
        std::string out, line;
        // The answer is cut into lines at CR LF, and `spoil` sees each line without the ending,
        // which is put back after it. The pieces live only within this call, so each answer has to
        // come whole from one receive.
        for (const uint8_t byte : answered) {
            line += static_cast<char>(byte);
            if (line.ends_with("\r\n")) {
                line.resize(line.size() - 2);
                out += m_spoil(line) + "\r\n";
                line.clear();
            }
        }
        return {out.begin(), out.end()};
    }

private:
    std::shared_ptr<sim::XkvDevice> m_device;
    Spoil m_spoil;
};

// Spoils the answers equal to `answer` from its `from`-th on (1 the
// first), `times` of them (0: all), with `how`.
SpoilingPeer::Spoil Spoiling(std::string answer, int from, int times,
                             std::function<std::string(const std::string&)> how) {
    // The count lives inside the closure, hence `mutable`, and only lines equal to `answer`
    // advance it. With from 2 and times 1, the first match passes, the second is spoiled and the
    // third passes again; with times 0, every match from the second on is spoiled.
    return [answer, from, times, how, seen = 0](const std::string& line) mutable {
        if (line != answer) {
            return line;
        }
        ++seen;
        const bool spoiled = seen >= from && (times == 0 || seen < from + times);
        return spoiled ? how(line) : line;
    };
}

// Keeps the name, the equals sign and the first half of the value, rounded down. The 8 characters
// of 10,0,0,5 become "10,0", and the 9 of 255,0,0,0 become "255,". Both are too short to pass for
// an address. The line must contain an equals sign.
std::string CutValue(const std::string& line) {
    const std::size_t equals = line.find('=');
    return line.substr(0, equals + 1 + (line.size() - equals - 1) / 2);
}

TEST_F(ProvisioningTest, GetReadsTheFiveSettingsAsTheDeviceSendsThem) {
    auto bridge = AddDevice("1001");
    const Outcome outcome = getSettings("1001", 3000);
    EXPECT_EQ(outcome.exitCode, kExitOk) << outcome.message.toStdString();
    // The outcome keeps the addresses with commas, as they came over the wire; dots appear only
    // where text is made for the user.
    EXPECT_EQ(outcome.before.ip, QString("10,0,0,20"));
    EXPECT_EQ(outcome.before.mac, QString("00:1A:2B:3C:4D:5F"));
    EXPECT_EQ(outcome.before.mask, QString("255,0,0,0"));
    EXPECT_EQ(outcome.before.gateway, QString("10,0,0,1"));
    EXPECT_EQ(outcome.before.dhcpEnabled, true);
    const std::string sent(bridge->transmitted().begin(), bridge->transmitted().end());
    // Each question goes out once when its answer is readable. The whole stream is compared, so an
    // extra byte or a repeated question would show.
    EXPECT_EQ(sent, "U2XK1DRI=1\rU2XK1NWP1?\rU2XK1NWP2?\rU2XK1NWP3?\rU2XK1NWP4?\rU2XK1NWP5?\r");
    EXPECT_FALSE(bridge->uartEnabled()) << "the bridge is closed again";
}

TEST_F(ProvisioningTest, FailuresGiveTheirExitCodeAndSayWhatToDo) {
    struct Case {
        const char* name;
        std::function<void(sim::Bench&)> arrange;
        int exitCode;
        QString result;
        QString message;
    };
    // The cases fail at successively later points: at finding the bridge, at opening it, at
    // waiting for answers, and at writing. Each point has an exit code of its own, so a script can
    // tell a missing bridge from a silent device without reading the message.
    const std::vector<Case> cases = {
        {"no such bridge", [](sim::Bench&) {}, kExitNoBridge, "not found",
         "connecting to 1001: no bridge with that serial number is attached; check the cable "
         "and 'tamsel-cli list'"},
        {"no permission",
         [](sim::Bench& b) { b.addXkvBridge({"1001"}, {})->faults().accessDenied = true; },
         kExitNoPermission, "refused",
         "connecting to 1001: no permission to open the bridge; install the udev rule "
         "70-tamsel-bridges.rules (see the README's \"Real bridges\"), then unplug the bridge "
         "and plug it in again"},
        {"nothing wired to the bridge", [](sim::Bench& b) { b.addBridge({"1001"}); }, kExitNoAnswer,
         "no answer",
         "reading from 1001: no answer for ip, mac, mask, gateway, dhcp within 0.3 s of the "
         "last question; check that the device is powered and wired to the bridge"},
        {"the bridge takes no bytes",
         [](sim::Bench& b) { b.addXkvBridge({"1001"}, {})->faults().writeTimesOut = true; },
         kExitIoFailed, "failed midway",
         "writing to 1001: Write timed out; check the device's power and cable, then retry"},
    };
    for (const Case& c : cases) {
        c.arrange(bench);
        const Outcome outcome = getSettings("1001", kShortTimeoutMs);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(resultName(outcome.result), c.result) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
        // The bench is shared by all the cases and each one adds its own bridge 1001. Without
        // emptying it, the next case would meet two bridges with one serial number, which is a
        // different failure.
        while (bench.size() > 0) {
            bench.removeAt(0);
        }
    }
}

TEST_F(ProvisioningTest, SetWritesReadsBackAndTellsWhatChanged) {
    auto bridge = AddDevice("1001");
    core::NetworkChanges changes;
    // The IP is given with dots and the gateway with commas, and both must reach the device in its
    // comma form. The mask is not named and has to stay as it was.
    changes.dhcpEnabled = false;
    changes.ip = "10.0.0.5";
    changes.gateway = "10,0,0,254";
    // The third argument asks for the read-back. Without it there would be nothing in `after` to
    // compare below.
    const Outcome outcome = setSettings("1001", changes, true, 3000);
    EXPECT_EQ(outcome.exitCode, kExitOk) << outcome.message.toStdString();
    // The old values come from the read that precedes the set, and the list follows the order in
    // which the settings are sent: DHCP before the addresses.
    EXPECT_EQ(outcome.changes, QStringList({"dhcp on -> off", "ip 10.0.0.20 -> 10.0.0.5",
                                            "gateway 10.0.0.1 -> 10.0.0.254"}));
    const sim::NetworkSettings& held = Device(*bridge)->settings();
    EXPECT_EQ(held.ipAddress, "10,0,0,5");
    EXPECT_EQ(held.subnetMask, "255,0,0,0");
    EXPECT_EQ(held.gateway, "10,0,0,254");
    EXPECT_EQ(held.dhcp, "0");
    EXPECT_EQ(outcome.after.ip, QString("10,0,0,5"));
}

TEST_F(ProvisioningTest, ASettingTheDeviceDoesNotKeepIsAReadBackDifference) {
    auto bridge = AddDevice("1001");
    auto device = Device(*bridge);
    const sim::NetworkSettings original = device->settings();
    // The device echoes the set but keeps its old address.
    // A raw pointer: the device owns its listener.
    device->setChangeListener([keeper = device.get(), original](sim::XkvDevice::Setting) {
        // Puts the old settings back as soon as one changes. `original` is a copy made beforehand,
        // so it still holds the old address; a shared pointer captured here would make the device
        // keep itself alive.
        keeper->setSettings(original);
    });
    core::NetworkChanges changes;
    changes.ip = "10.0.0.5";
    const Outcome outcome = setSettings("1001", changes, true, kShortTimeoutMs);
    EXPECT_EQ(outcome.exitCode, kExitReadBackDiffers);
    EXPECT_EQ(outcome.message,
              "reading back from 1001: ip: sent 10.0.0.5, the device has 10.0.0.20; the device "
              "did not take the setting: check the value and retry");

    EXPECT_EQ(outcome.result, Result::Differs);
    // Every line that went out: the first read, the set, and the read-back
    // asked twice.
    EXPECT_EQ(outcome.sent, Queries() + QStringList{"U2XK1NWP1=10,0,0,5"} + Queries() + Queries());
    EXPECT_EQ(outcome.unconfirmed, QStringList());

    // Without the read-back, the same set reports success.
    EXPECT_EQ(setSettings("1001", changes, false, kShortTimeoutMs).exitCode, kExitOk);
}

} // namespace

namespace {

TEST_F(ProvisioningTest, InventoryLeavesTheCellsOfADoubtfulDeviceEmpty) {
    AddDevice("1001", 1);
    bench.addBridge({"1002"}); // nothing wired: no answer
    auto odd = AddDevice("1003", 2);
    sim::NetworkSettings settings = Device(*odd)->settings();
    // A gateway with a comma and quotes would need quoting in a CSV row, and apply could not take
    // it back as an address. It therefore has to end as an empty cell and a note.
    settings.gateway = "none,\"x\"";
    Device(*odd)->setSettings(settings);

    QStringList notes;
    const std::vector<InventoryEntry> entries = takeInventory(0, kShortTimeoutMs, notes);
    // Asserted, because an entry is picked by its index further down.
    ASSERT_EQ(entries.size(), 3u);
    QStringList rows;
    for (const InventoryEntry& entry : entries) {
        // inventoryRow adds to the notes as it leaves a cell empty, so the notes are complete only
        // after every row has been made.
        rows.append(inventoryRow(entry, notes));
    }
    // An empty cell keeps its comma, so each row has five fields. The silent bridge still gets a
    // row with its serial number, and DHCP of the odd device is given although its gateway is not:
    // one bad value does not spoil the others.
    EXPECT_EQ(rows, QStringList({"1001,10.0.0.20,255.0.0.0,10.0.0.1,on\n", "1002,,,,\n",
                                 "1003,192.168.0.11,255.255.255.0,,off\n"}));
    EXPECT_EQ(entries[1].outcome.exitCode, kExitNoAnswer);
    // The silent device adds no note; its failure is carried by the exit code in its entry.
    EXPECT_EQ(notes, QStringList{"1003: gateway \"none,\"x\"\" is not an address; its cell is "
                                 "left empty"});
}

TEST_F(ProvisioningTest, RowsOfOneSerialRunOneAfterAnotherInPlanOrder) {
    // A plan sent with --force may name a bridge twice: never open it twice
    // at once, and let the later row have the last word.
    auto bridge = AddDevice("1001");
    std::vector<BatchRow> rows(2);
    rows[0] = {2, "1001", {}};
    rows[0].changes.ip = "10.0.0.5";
    rows[1] = {3, "1001", {}};
    rows[1].changes.ip = "10.0.0.6";
    QStringList done;
    // The callback is called as each row ends, so the order of `done` is the order in which the
    // rows finished, not merely the order of the plan.
    applyRows(rows, 0, 3000, [&](const BatchRow& row, const Outcome& outcome) {
        done.append(QString("%1 %2").arg(row.line).arg(resultName(outcome.result)));
    });
    EXPECT_EQ(done, QStringList({"2 ok", "3 ok"}));
    EXPECT_EQ(Device(*bridge)->settings().ipAddress, "10,0,0,6");
}

TEST_F(ProvisioningTest, SendWritesTheLineOrTheHexBytesAsGiven) {
    struct Case {
        QString text;
        bool hex, noCr;
        std::string wire;
    };
    // Each UTF-16 unit of the text goes out as its low byte: U+00E9 becomes E9, and the euro sign
    // U+20AC becomes AC. In hex mode no carriage return is added, and the single digit 1 at the
    // end is the byte 01.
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
        // The log is cleared after the open, so the comparison covers only the bytes of this one
        // send.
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
    // In text mode CR LF, a lone CR and a lone LF each end a line, so \r\r leaves one empty line
    // behind WP2. The unfinished "tail" is printed at the end with a newline of its own. A hex row
    // has room for 16 bytes of three characters each; three bytes arrive, so the other 13 are
    // padded on both sides of the bar, and the CR shows as a dot.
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
        // The bytes are put on the line before the monitor starts, so they are already waiting
        // when it first reads.
        bridge->receiveOnUart(std::vector<uint8_t>(c.arriving.begin(), c.arriving.end()));
        // The bridge is pulled after the conversation was opened, so it is the running monitor
        // that has to notice and not the open.
        if (c.unplug) {
            bench.unplug("1001");
        }
        QString printed, message;
        // Nothing changes the flag during the run: it is set from the beginning or not at all.
        // When set, the monitor must end with success and print nothing.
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
        // The next case adds 1001 again, and a leftover would make two bridges of that serial
        // number.
        bench.remove("1001");
    }
}

// What a read-back is worth when its answers come cut or garbled: taken
// only in their setting's form, asked once more, never a difference.
TEST_F(ProvisioningTest, AnUnreadableReadBackIsAskedAgainAndNeverADifference) {
    struct Case {
        const char* name;
        // The answer to spoil: the set's echo comes first, then the
        // read-back's answer.
        std::string answer;
        // Counting starts with the set's echo, because the first read cannot match: it answers
        // 10,0,0,20 and DHCP 1, not the new values. From 2 on therefore leaves the echo whole and
        // hits the read-backs, either one of them (times 1) or all (times 0).
        int from, times;
        std::function<std::string(const std::string&)> how;
        Result result;
        int exitCode;
        QString message;
        QString unreadable;
    };
    // Keeps everything up to and including the equals sign, which makes an answer that arrived but
    // has no value.
    const auto empty = [](const std::string& line) { return line.substr(0, line.find('=') + 1); };
    const std::vector<Case> cases = {
        {"the read-back's IP cut once", "U2XK1NWP1=10,0,0,5", 2, 1, CutValue, Result::Ok, kExitOk,
         "", ""},
        {"the read-back's IP cut every time", "U2XK1NWP1=10,0,0,5", 2, 0, CutValue,
         Result::Unconfirmed, kExitUnconfirmed,
         "reading back from 1001: the answer for ip (\"10,0\") was unreadable when asked twice, "
         "so whether the device took it is not known; read it with 'tamsel-cli get 1001', then "
         "retry",
         "10,0"},
        {"an empty DHCP answer every time", "U2XK1NWP5=0", 2, 0, empty, Result::Unconfirmed,
         kExitUnconfirmed,
         "reading back from 1001: the answer for dhcp (\"\") was unreadable when asked twice, so "
         "whether the device took it is not known; read it with 'tamsel-cli get 1001', then "
         "retry",
         ""},
    };
    for (const Case& c : cases) {
        auto bridge = AddDevice("1001");
        // Fetched while the device is still the bridge's direct peer. The SpoilingPeer then stands
        // in its place, and this pointer is how the settings it really holds are checked at the
        // end.
        const std::shared_ptr<sim::XkvDevice> device = Device(*bridge);
        bridge->attachPeer(
            std::make_shared<SpoilingPeer>(device, Spoiling(c.answer, c.from, c.times, c.how)));
        core::NetworkChanges changes;
        changes.ip = "10.0.0.5";
        changes.dhcpEnabled = false;
        const Outcome outcome = setSettings("1001", changes, true, kShortTimeoutMs);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
        const QString key = c.answer.starts_with("U2XK1NWP1") ? "ip" : "dhcp";
        // The default "(readable)" tells a key that is missing from one that is there with an
        // empty text, as in the DHCP case. Without it both would compare as an empty string.
        EXPECT_EQ(outcome.afterUnreadable.value(key, "(readable)"),
                  c.unreadable.isNull() || c.result == Result::Ok ? QString("(readable)")
                                                                  : c.unreadable)
            << c.name;
        if (c.result != Result::Ok) {
            EXPECT_EQ(key == "ip" ? outcome.after.ip.has_value()
                                  : outcome.after.dhcpEnabled.has_value(),
                      false)
                << c.name << ": an unreadable answer is no value";
        }
        // The device took the plan in every case.
        EXPECT_EQ(device->settings().ipAddress, "10,0,0,5") << c.name;
        // Checked even where the result is Unconfirmed: the setting did arrive and only its
        // confirmation was lost, which is why the message says "not known" and not "did not take".
        EXPECT_EQ(device->settings().dhcp, "0") << c.name;
        bench.remove("1001");
    }
}

TEST_F(ProvisioningTest, GetAsksAnUnreadableAnswerOnceMoreAndElseCallsItUnknown) {
    // With 1 only the first answer is cut, and the second question saves the read; with 0 every
    // answer is cut, and the mask stays unknown.
    for (const int times : {1, 0}) {
        auto bridge = AddDevice("1001");
        bridge->attachPeer(std::make_shared<SpoilingPeer>(
            Device(*bridge), Spoiling("U2XK1NWP3=255,0,0,0", 1, times, CutValue)));
        const Outcome outcome = getSettings("1001", kShortTimeoutMs);
        if (times == 1) {
            EXPECT_EQ(outcome.exitCode, kExitOk) << outcome.message.toStdString();
            EXPECT_EQ(outcome.before.mask, QString("255,0,0,0"));
        } else {
            EXPECT_EQ(outcome.exitCode, kExitUnconfirmed);
            // The cut text is kept beside the settings and does not pass for a mask. The run ends
            // as unconfirmed, yet the readable settings are still delivered.
            EXPECT_EQ(outcome.before.mask, std::nullopt);
            EXPECT_EQ(outcome.beforeUnreadable, (Unreadable{{"mask", "255,"}}));
            EXPECT_EQ(outcome.message,
                      "reading from 1001: the answer for mask (\"255,\") was unreadable when "
                      "asked twice, so it is unknown; check the cable and the line for noise, "
                      "then retry");
            EXPECT_EQ(outcome.before.ip, QString("10,0,0,20")) << "the others are taken";
        }
        bench.remove("1001");
    }
}

// `sent` is every line that went out, queries included. A write that the
// library handed over (the chip had room) but that had no verdict waits in
// the kernel, maybe behind another bridge's NAKed report: the row reads on
// past the kernel's 5 s, goes on, and its read-back settles what the device
// holds. One the library never handed over fails the row.
TEST_F(ProvisioningTest, SentHoldsEveryLineThatWentOutAndTheUnconfirmedOnes) {
    struct Case {
        const char* name;
        std::string stalledLine;
        bool handedOver;
        Result result;
        QStringList sent;
        QStringList unconfirmed;
        QString message;
        std::string dhcpHeld;
    };
    const QStringList fullRow =
        Queries() + QStringList{"U2XK1NWP5=0", "U2XK1NWP1=10,0,0,5"} + Queries();
    const std::vector<Case> cases = {
        {"the DHCP command handed over, no verdict: settled by the read-back",
         "U2XK1NWP5=0",
         true,
         Result::Ok,
         fullRow,
         {},
         "",
         "0"},
        {"the DHCP command never left the library",
         "U2XK1NWP5=0",
         false,
         Result::FailedMidway,
         Queries(),
         {},
         "writing to 1001: Write timed out; check the device's power and cable, then retry",
         "1"},
        {"a question handed over, no verdict: the row goes on",
         "U2XK1NWP3?",
         true,
         Result::Ok,
         fullRow,
         {},
         "",
         "0"},
    };
    for (const Case& c : cases) {
        auto bridge = AddDevice("1001");
        const ContractCalls calls(WriteTimesOutAt(c.stalledLine, c.handedOver));
        core::NetworkChanges changes;
        changes.dhcpEnabled = false;
        changes.ip = "10.0.0.5";
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = setSettings("1001", changes, true, kShortTimeoutMs);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        if (c.handedOver) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
        }
        EXPECT_EQ(outcome.sent, c.sent) << c.name;
        EXPECT_EQ(outcome.unconfirmed, c.unconfirmed) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
        // What is reported sent is what the device got.
        bridge->awaitReaders(std::chrono::milliseconds(500));
        EXPECT_EQ(Device(*bridge)->settings().dhcp, c.dhcpHeld) << c.name;
        const QJsonObject line = reportObject({2, "1001", changes}, outcome);
        EXPECT_EQ(line.value("unconfirmed").toArray(), QJsonArray::fromStringList(c.unconfirmed))
            << c.name;
        bench.remove("1001");
    }
    // A device that stays silent received the queries all the same.
    auto silent = AddDevice("1001");
    Device(*silent)->faults().silent = true;
    const Outcome unanswered = setSettings("1001", {}, true, kShortTimeoutMs);
    EXPECT_EQ(unanswered.result, Result::NoAnswer);
    EXPECT_EQ(unanswered.sent, Queries());
}

TEST_F(ProvisioningTest, ASerialThatTwoBridgesShareIsRefusedBeforeAnythingIsSent) {
    // The two differ in node and settings but not in serial number, so nothing on the command line
    // could choose between them.
    auto first = AddDevice("1001", 1);
    auto second = AddDevice("1001", 2);
    core::NetworkChanges changes;
    changes.ip = "10.0.0.5";
    const Outcome outcome = setSettings("1001", changes, true, kShortTimeoutMs);
    EXPECT_EQ(outcome.result, Result::Refused);
    EXPECT_EQ(outcome.exitCode, kExitBadValue);
    EXPECT_EQ(
        outcome.message,
        QString("setting 1001: 2 attached bridges have this serial number, %1 and %2, and "
                "which one is meant cannot be told; nothing was sent: unplug all but one "
                "of them, or give each bridge a serial number of its own, then run again")
            .arg(QString::fromStdString(first->path()), QString::fromStdString(second->path())));
    EXPECT_EQ(outcome.sent, QStringList());
    // The bridges' own logs are read as well, so the claim "nothing was sent" does not rest on the
    // outcome alone.
    EXPECT_TRUE(first->transmitted().empty());
    EXPECT_TRUE(second->transmitted().empty());
    // With one of them unplugged, the other is set.
    bench.unplugAt(1);
    // One bridge of that serial number remains attached, and the same command now goes through
    // unchanged.
    EXPECT_EQ(setSettings("1001", changes, true, kShortTimeoutMs).result, Result::Ok);
}

// The last hop of the bench, with something that happens between the
// library's listing and its open of the node listed.
class MovingTransport final : public bridge::HidTransport {
public:
    // Only a reference is kept, so the inner transport has to outlive this one. Listing and
    // version pass straight through; the open alone is intercepted.
    explicit MovingTransport(bridge::HidTransport& inner) : m_inner(inner) {}
    std::function<void()> beforeFirstOpen;

    std::vector<bridge::HidDeviceInfo> enumerate() override { return m_inner.enumerate(); }
    bridge::OpenResult open(const std::string& path) override {
        // The hook is taken out before it is called, so it runs for one open only. Because it is
        // already empty by then, the hook may also set itself again from inside, which gives a
        // call at every open.
        if (auto once = std::exchange(beforeFirstOpen, {})) {
            once();
        }
        return m_inner.open(path);
    }
    bridge::HidLayerVersion version() const override { return m_inner.version(); }

private:
    bridge::HidTransport& m_inner;
};

TEST_F(ProvisioningTest, ABridgeThatMovedToAnotherNodeIsListedAgainNotCalledGone) {
    auto moving = AddDevice("1001", 1);
    auto other = AddDevice("1002", 2);
    // The local name hides the fixture's transport, hence the `this->` here and at the end.
    MovingTransport transport(this->transport);
    bridge::SetHidTransport(&transport);
    // Both replugged: the kernel gave 1002 the node 1001 had, and 1001 a new one.
    const std::string node = moving->path();
    // Runs after the listing gave the old node of 1001 and before that node is opened. Both
    // bridges are unplugged before either moves, so the node is free when 1002 takes it over.
    transport.beforeFirstOpen = [&] {
        moving->setPlugged(false);
        other->setPlugged(false);
        moving->moveToNode("/dev/hidraw-sim-moved");
        other->moveToNode(node);
        moving->setPlugged(true);
        other->setPlugged(true);
    };
    core::NetworkChanges changes;
    changes.ip = "10.0.0.5";
    const Outcome outcome = setSettings("1001", changes, true, kShortTimeoutMs);
    EXPECT_EQ(outcome.result, Result::Ok) << outcome.message.toStdString();
    EXPECT_EQ(Device(*moving)->settings().ipAddress, "10,0,0,5");
    // The open of the listed node now reaches 1002. Its serial number has to be noticed before the
    // first byte, or the address meant for 1001 would go to the wrong device.
    EXPECT_TRUE(other->transmitted().empty()) << "nothing went to the bridge at the old node";
    // The local transport ends with this scope, so the process goes back to the fixture's
    // transport first.
    bridge::SetHidTransport(&this->transport);
}

// Device 1 holds 10.0.0.20, mask 255.0.0.0, gateway 10.0.0.1.
TEST_F(ProvisioningTest, ARowIsCheckedAgainstTheSettingsTheDeviceHolds) {
    struct Case {
        const char* name;
        QString ip, gateway;
        bool force;
        Result result;
        QString message;
        std::string ipHeld;
    };
    const std::vector<Case> cases = {
        {"a new IP outside the device's gateway's subnet", "192.168.0.5", "", false,
         Result::Refused,
         "checking 1001 against the settings it holds: gateway 10.0.0.1 (the device's own) is "
         "outside the subnet 192.0.0.0/8 of the IP address and mask; no setting was sent: name "
         "the other settings too, or give --force to send them as they are",
         "10,0,0,20"},
        {"the same with --force", "192.168.0.5", "", true, Result::Ok, "", "192,168,0,5"},
        {"the same with the gateway named", "192.168.0.5", "192.168.0.1", false, Result::Ok, "",
         "192,168,0,5"},
        {"a new IP inside the subnet", "10.0.0.5", "", false, Result::Ok, "", "10,0,0,5"},
    };
    for (const Case& c : cases) {
        auto bridge = AddDevice("1001", 1);
        core::NetworkChanges changes;
        changes.ip = c.ip;
        changes.gateway = c.gateway;
        const Outcome outcome = setSettings("1001", changes, true, kShortTimeoutMs, c.force);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
        EXPECT_EQ(Device(*bridge)->settings().ipAddress, c.ipHeld) << c.name;
        if (c.result == Result::Refused) {
            EXPECT_EQ(outcome.exitCode, kExitBadValue);
            // The check needs the held mask and gateway, so the read cannot be skipped; a refusal
            // comes after those six lines and before any setting.
            EXPECT_EQ(outcome.sent, Queries()) << "only the first read went out";
        }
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

// Every bridge of the tray is open before the first write of any row, and
// closed only after the last row ended: an open or a close while a write is
// blocked would wait for the kernel's lock over all hidraw devices. A row's
// report line is on the disk before its worker writes to the next bridge.
TEST_F(ProvisioningTest, ApplyOpensEveryBridgeFirstAndClosesAfterTheLastRow) {
    AddDevice("1001", 1);
    AddDevice("1002", 2);
    std::mutex mutex;
    QStringList events;
    const auto log = [&](const QString& event) {
        const std::lock_guard lock(mutex);
        // One entry for a run of writes.
        if (event != "write" || events.isEmpty() || events.last() != event) {
            events.append(event);
        }
    };
    MovingTransport opens(transport);
    std::function<void()> logOpen = [&] {
        log("open");
        opens.beforeFirstOpen = logOpen;
    };
    opens.beforeFirstOpen = logOpen;
    bridge::SetHidTransport(&opens);
    BridgeCalls logged;
    logged.write = [&](HID_UART_DEVICE device, const uint8_t* bytes, uint32_t count,
                       uint32_t* written) {
        log("write");
        return HidUart_Write(device, bytes, count, written);
    };
    logged.close = [&](HID_UART_DEVICE device, uint32_t* dropped) {
        log("close");
        return HidUart_CloseCountingDropped(device, dropped);
    };
    const ContractCalls calls(logged);
    QTemporaryDir dir;
    ReportWriter report;
    report.setSync([&](int fd) {
        log("sync");
        return ::fdatasync(fd);
    });
    ASSERT_TRUE(report.open(dir.filePath("r.jsonl"), {{"plan", "p.csv"}}));
    std::vector<BatchRow> rows(3);
    rows[0] = {2, "1001", {}};
    rows[1] = {3, "1002", {}};
    rows[2] = {4, "1001", {}};
    applyRows(rows, 1, kShortTimeoutMs, [&](const BatchRow& row, const Outcome& outcome) {
        EXPECT_EQ(outcome.result, Result::Ok) << outcome.message.toStdString();
        log("row " + row.serial);
        EXPECT_TRUE(report.write(reportObject(row, outcome)));
    });
    EXPECT_EQ(events,
              QStringList({"sync", "open", "open", "write", "row 1001", "sync", "write", "row 1001",
                           "sync", "write", "row 1002", "sync", "close", "close"}));
    bridge::SetHidTransport(&transport);
}

// A chip that NAKs every write while it says its FIFO has room keeps the
// report its bridge's count vouched for in the kernel for the USB timeout,
// holding the lock that every hidraw device shares. Nothing of the tray
// opens while rows write, so no other bridge's row waits behind that
// report: they all end ok.
TEST_F(ProvisioningTest, ABridgeThatNaksEveryWriteHoldsUpNoOtherRow) {
    AddDevice("1001", 1)->faults().outputNaked = true;
    for (int n = 2; n <= 4; ++n) {
        AddDevice(std::to_string(1000 + n), n);
    }
    std::vector<BatchRow> rows(6);
    rows[0] = {2, "1001", {}};
    rows[1] = {3, "1002", {}};
    rows[2] = {4, "1002", {}};
    rows[3] = {5, "1002", {}};
    rows[4] = {6, "1003", {}};
    rows[5] = {7, "1004", {}};
    QStringList ended;
    applyRows(rows, 2, kShortTimeoutMs, [&](const BatchRow& row, const Outcome& outcome) {
        ended.append(
            QString("%1 line %2 %3").arg(row.serial).arg(row.line).arg(resultName(outcome.result)));
    });
    ended.sort();
    EXPECT_EQ(ended, QStringList({"1001 line 2 failed midway", "1002 line 3 ok", "1002 line 4 ok",
                                  "1002 line 5 ok", "1003 line 6 ok", "1004 line 7 ok"}));
}

// The tray's goal: one bridge NAKs every write, another is unplugged 50 ms
// into that NAK and plugged in again 300 ms later. The unplug and the plug,
// and udev's opens of the node they bring, take the lock that every hidraw
// device shares, behind the NAKed report, and every other bridge's requests
// wait behind them: the healthy rows read on past the kernel's 5 s and read
// their devices back, so they end ok and true to their devices.
TEST_F(ProvisioningTest, ANakingBridgeAndAReplugMidTrayFailNoHealthyRow) {
    // Settings of one network family, so that each row's address fits.
    const auto first = AddDevice("1001", 2);
    const auto naking = AddDevice("1002", 4);
    AddDevice("1003", 6);
    const auto healthy = AddDevice("1004", 8);
    naking->faults().outputNaked = true;
    std::vector<BatchRow> rows(4);
    for (int n = 0; n < 4; ++n) {
        rows[n].line = n + 2;
        rows[n].serial = QString::number(1001 + n);
        rows[n].changes.ip = QString("192.168.0.%1").arg(201 + n);
    }
    std::atomic<bool> replugStarted = false;
    std::thread replug;
    BridgeCalls calls;
    calls.write = [&](HID_UART_DEVICE device, const uint8_t* bytes, uint32_t count,
                      uint32_t* written) {
        char serial[HID_UART_DEVICE_STRLEN] = {};
        HidUart_GetOpenedString(device, serial, HID_UART_GET_SERIAL_STR);
        if (std::string(serial) == "1002" && !replugStarted.exchange(true)) {
            replug = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Each takes hidraw's lock for writing, as the kernel's
                // disconnect and connect do, and as udev's or any other
                // program's open of the node does.
                const auto plugEvent = [&](bool plugged) {
                    plugged ? bench.plug("1003") : bench.unplug("1003");
                    const sim::ExclusiveHidrawHold otherProgramOpens(*naking->hidrawLock());
                };
                plugEvent(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                plugEvent(true);
            });
        }
        return HidUart_Write(device, bytes, count, written);
    };
    const ContractCalls contract(calls);
    std::map<QString, Outcome> ended;
    applyRows(rows, 4, kShortTimeoutMs,
              [&](const BatchRow& row, const Outcome& outcome) { ended[row.serial] = outcome; });
    if (replug.joinable()) {
        replug.join();
    }
    EXPECT_TRUE(replugStarted);
    for (const char* serial : {"1001", "1004"}) {
        EXPECT_EQ(ended[serial].result, Result::Ok)
            << serial << ": " << ended[serial].message.toStdString();
    }
    EXPECT_NE(ended["1002"].result, Result::Ok);
    EXPECT_EQ(Device(*first)->settings().ipAddress, "192,168,0,201");
    EXPECT_EQ(Device(*healthy)->settings().ipAddress, "192,168,0,204");
}

// With the closes after the last row, a close that finds the transmit
// buffer undrained tells its bridge's last row again: ok becomes failed
// midway, and only that row.
TEST_F(ProvisioningTest, AnUndrainedCloseAfterApplyTellsTheBridgesLastRowAgain) {
    AddDevice("1001", 1);
    AddDevice("1002", 2);
    BridgeCalls undrained;
    undrained.close = [](HID_UART_DEVICE device, uint32_t* dropped) {
        const auto serial = core::openedString(device, HID_UART_GET_SERIAL_STR);
        HidUart_CloseCountingDropped(device, dropped);
        const bool stuck = serial && *serial == QLatin1String("1002");
        *dropped = stuck ? 11 : 0;
        return static_cast<HID_UART_STATUS>(stuck ? HID_UART_WRITE_TIMED_OUT : HID_UART_SUCCESS);
    };
    const ContractCalls calls(undrained);
    std::vector<BatchRow> rows(3);
    rows[0] = {2, "1002", {}};
    rows[1] = {3, "1001", {}};
    rows[2] = {4, "1002", {}};
    QStringList ended, closed;
    applyRows(
        rows, 0, kShortTimeoutMs,
        [&](const BatchRow& row, const Outcome& outcome) {
            ended.append(QString("%1 line %2 %3")
                             .arg(row.serial)
                             .arg(row.line)
                             .arg(resultName(outcome.result)));
        },
        false,
        [&](const BatchRow& row, const Outcome& was, const Outcome& now) {
            EXPECT_EQ(was.result, Result::Ok);
            EXPECT_EQ(now.exitCode, kExitIoFailed);
            EXPECT_EQ(now.unconfirmed, QStringList{"U2XK1NWP5?"});
            EXPECT_EQ(now.message,
                      "closing 1002: the bridge's transmit buffer did not drain and 11 bytes were "
                      "dropped, so the last bytes sent (\"U2XK1NWP5?\") may not have reached the "
                      "device; check the device's cable and power, then read it with "
                      "'tamsel-cli get 1002'");
            closed.append(
                QString("%1 line %2 %3").arg(row.serial).arg(row.line).arg(resultName(now.result)));
        });
    ended.sort();
    EXPECT_EQ(ended, QStringList({"1001 line 3 ok", "1002 line 2 ok", "1002 line 4 ok"}));
    EXPECT_EQ(closed, QStringList{"1002 line 4 failed midway"});
}

} // namespace
