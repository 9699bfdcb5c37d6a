// Getting and setting one device as a script does, on an emulated bench:
// what it reads, what goes on the wire, and the exit code of each failure.
#include "ProvisioningFixture.h"
#include "tray/Apply.h"
#include "tray/ExitCodes.h"
#include "tray/Provisioning.h"

#include <QJsonArray>

namespace {

using namespace traytest;
using namespace tray;

TEST_F(ProvisioningTest, GetReadsTheFiveSettingsAsTheDeviceSendsThem) {
    auto bridge = AddDevice("1001");
    const Outcome outcome = getSettings("1001", 3000);
    EXPECT_EQ(outcome.exitCode, kExitOk) << outcome.message.toStdString();
    EXPECT_EQ(outcome.before.ip, QString("10,0,0,20"));
    EXPECT_EQ(outcome.before.mac, QString("00:1A:2B:3C:4D:5F"));
    EXPECT_EQ(outcome.before.mask, QString("255,0,0,0"));
    EXPECT_EQ(outcome.before.gateway, QString("10,0,0,1"));
    EXPECT_EQ(outcome.before.dhcpEnabled, true);
    const std::string sent(bridge->transmitted().begin(), bridge->transmitted().end());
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
    const std::vector<Case> cases = {
        {"no such bridge", [](sim::Bench&) {}, kExitNoBridge, "not found",
         "connecting to 1001: no bridge with that serial number is attached; check the cable "
         "and 'tamsel-cli list'"},
        {"no permission",
         [](sim::Bench& b) { b.addXkvBridge({"1001"}, {})->faults().accessDenied = true; },
         kExitNoPermission, "refused",
         "connecting to 1001: no permission to open the bridge; install the udev rule "
         "70-tamsel-bridges.rules (see FILES in 'man tamsel-cli'), then unplug the bridge "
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
        while (bench.size() > 0) {
            bench.removeAt(0);
        }
    }
}

TEST_F(ProvisioningTest, SetWritesReadsBackAndTellsWhatChanged) {
    auto bridge = AddDevice("1001");
    core::NetworkChanges changes;
    changes.dhcpEnabled = false;
    changes.ip = "10.0.0.5";
    changes.gateway = "10,0,0,254";
    const Outcome outcome = setSettings("1001", changes, true, 3000);
    EXPECT_EQ(outcome.exitCode, kExitOk) << outcome.message.toStdString();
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

// What a read-back is worth when its answers come cut or garbled: taken
// only in their setting's form, asked once more, never a difference.
TEST_F(ProvisioningTest, AnUnreadableReadBackIsAskedAgainAndNeverADifference) {
    struct Case {
        const char* name;
        // The answer to spoil: the set's echo comes first, then the
        // read-back's answer.
        std::string answer;
        int from, times;
        std::function<std::string(const std::string&)> how;
        Result result;
        int exitCode;
        QString message;
        QString unreadable;
    };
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
        EXPECT_EQ(device->settings().dhcp, "0") << c.name;
        bench.remove("1001");
    }
}

TEST_F(ProvisioningTest, GetAsksAnUnreadableAnswerOnceMoreAndElseCallsItUnknown) {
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
    EXPECT_TRUE(first->transmitted().empty());
    EXPECT_TRUE(second->transmitted().empty());
    // With one of them unplugged, the other is set.
    bench.unplugAt(1);
    EXPECT_EQ(setSettings("1001", changes, true, kShortTimeoutMs).result, Result::Ok);
}

TEST_F(ProvisioningTest, ABridgeThatMovedToAnotherNodeIsListedAgainNotCalledGone) {
    auto moving = AddDevice("1001", 1);
    auto other = AddDevice("1002", 2);
    MovingTransport transport(this->transport);
    bridge::SetHidTransport(&transport);
    // Both replugged: the kernel gave 1002 the node 1001 had, and 1001 a new one.
    const std::string node = moving->path();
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
    EXPECT_TRUE(other->transmitted().empty()) << "nothing went to the bridge at the old node";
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
            EXPECT_EQ(outcome.sent, Queries()) << "only the first read went out";
        }
        bench.remove("1001");
    }
}

} // namespace
