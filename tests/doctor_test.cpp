// tamsel-cli doctor on an emulated bench: each fault the doctor must
// recognise, made by the emulated chip, is named on its line with the
// right verdict and exit code; bad input ends with one clear line.
#include "BridgeLayouts.h"
#include "QtPrinters.h"
#include "bridge/HidTransport.h"
#include "cli/CliOptions.h"
#include "cli/doctor/DoctorDemo.h"
#include "cli/doctor/DoctorCommand.h"
#include "core/BridgeSession.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"
#include "sim/LoopbackPeer.h"
#include "tray/ExitCodes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace cli;
using namespace tray;
using namespace std::chrono_literals;

struct DoctorRun {
    // Starts at a value other than kExitOk, so a run that was never made cannot look like a good
    // one.
    int status = -1;
    QString out;
    QString err;
};

class DoctorTest : public ::testing::Test {
protected:
    // The library reaches its devices through one transport set for the whole process. Pointing it
    // at the bench lets LibraryCopes and the doctor's device query see the emulated bridges.
    DoctorTest() { bridge::SetHidTransport(&transport); }
    // Runs before the members are destroyed, so the library does not keep a pointer to a transport
    // that is gone.
    ~DoctorTest() override { bridge::SetHidTransport(nullptr); }

    // A bridge with a device behind it that answers the doctor's questions. Tests that need
    // silence on the line call bench.addBridge instead. The returned chip is the handle for
    // setting faults and peers.
    std::shared_ptr<sim::EmulatedBridge> AddDevice(const std::string& serial) {
        return bench.addXkvBridge({serial}, sim::Bench::defaultNetworkSettings(1));
    }

    // Goes through the real command line parser, so the options are tested along with the checks.
    // Output text is kept as it comes, while error messages arrive without a line end and get one
    // here.
    DoctorRun Doctor(const QStringList& words) {
        const ParsedCommandLine parsed = parseCommandLine(QStringList{"doctor"} + words);
        EXPECT_TRUE(parsed.error.isEmpty()) << parsed.error.toStdString();
        DoctorRun run;
        run.status = runDoctorOnBench(
            parsed.invocation, bench, transport, [&](const QString& t) { run.out += t; },
            [&](const QString& t) { run.err += t + "\n"; });
        return run;
    }

    // The line of one check, or an empty string.
    static QString Line(const DoctorRun& run, const QString& serial, const QString& check) {
        for (const QString& line : run.out.split('\n')) {
            // After the verdict, padded to four letters and a space.
            if (line.mid(5).startsWith(serial + " " + check + ":")) {
                return line;
            }
        }
        return {};
    }

    // Declared before the transport, which refers to it: members are built in this order and
    // destroyed in reverse, so the bench outlives its user.
    sim::Bench bench;
    sim::EmulatorTransport transport{bench};
};

// What a verdict must agree with: whether the library opens the bridge and
// writes more than the chip's FIFO holds through it. Carriage returns: to
// the device, empty lines that it ignores.
bool LibraryCopes(const QString& serial) {
    core::BridgeSession session;
    if (session.open(serial) != HID_UART_SUCCESS) {
        return false;
    }
    // Twice the FIFO's size cannot fit at once, so the write succeeds only if the chip reports
    // room again and again. A smaller write could succeed on a chip that sends nothing.
    const std::vector<uint8_t> bytes(2 * bridge::report::kFifoSize, '\r');
    uint32_t written = 0;
    const HID_UART_STATUS status = HidUart_Write(session.handle(), bytes.data(),
                                                 static_cast<uint32_t>(bytes.size()), &written);
    // Both are needed: a status alone would not show a write that ended short.
    return status == HID_UART_SUCCESS && written == bytes.size();
}

// The whole run as text for a failed expectation, since the cause often stands on another line
// than the one tested.
std::string Show(const DoctorRun& run) {
    return ("status " + QString::number(run.status) + "\n" + run.out + run.err).toStdString();
}

TEST_F(DoctorTest, AGoodBridgeIsOkOnEveryLine) {
    AddDevice("1001");
    const DoctorRun run = Doctor({"1001"});
    EXPECT_EQ(run.status, kExitOk) << Show(run);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    // Ten checks and the summary. The output ends with a line break, and SkipEmptyParts drops the
    // empty piece behind it, which would otherwise make twelve.
    ASSERT_EQ(lines.size(), 11) << Show(run);
    for (const QString& line : lines.mid(0, 10)) {
        EXPECT_TRUE(line.startsWith("ok   1001 ")) << line.toStdString();
    }
    EXPECT_EQ(lines.last(), "10 ok, 0 warn, 0 fail");
    EXPECT_TRUE(Line(run, "1001", "chip.fifo")
                    .contains("least significant byte first, as the library assumes"))
        << Show(run);
    EXPECT_TRUE(Line(run, "1001", "device")
                    .contains("all five answers came (ip, mac, mask, gateway, dhcp); lines: "
                              "\"U2XK1DR=1\", \"U2XK1NWP1=10,0,0,20\""))
        << Show(run);
}

// The far end that holds the chip's TX back from the first bytes it hears
// on: the doctor's FIFO probe goes in, nothing after it.
class StopsTakingBytes final : public sim::UartPeer {
public:
    explicit StopsTakingBytes(sim::EmulatedBridge& chip) : m_chip(chip) {}
    std::vector<uint8_t> receive(std::span<const uint8_t>,
                                 const bridge::report::UartConfig&) override {
        // The bytes that led to this call have already left the chip, so they count as taken; the
        // fault holds from the next write on. Setting it again on a later call changes nothing.
        m_chip.faults().writeTimesOut = true;
        return {};
    }

private:
    // A plain reference, since the chip is given shared ownership of this peer. A shared pointer
    // back to the chip would make the two keep each other alive.
    sim::EmulatedBridge& m_chip;
};

TEST_F(DoctorTest, EachFaultOfTheChipIsNamed) {
    struct Case {
        const char* name;
        // Applied to a fresh chip before the doctor runs, so the fault is there from the first
        // check on.
        std::function<void(sim::EmulatedBridge&)> arrange;
        const char* check;
        const char* verdict;
        // Text that the line of the named check must contain. It is matched together with the
        // verdict, so the right words on another check's line do not pass.
        const char* named;
        int status;
    };
    // The line between warn and fail is whether the library can still work. Unpadded reports,
    // larger declared sizes or a clamped test rate are differences it gets along with, and the
    // exit code stays kExitOk. Stalled reports, a line rate of 115201 for 115200 or a full FIFO
    // stop it. Refused access has its own code, kExitNoPermission, and advice about the udev rule.
    const std::vector<Case> cases = {
        {"FIFO counts in the other byte order",
         [](sim::EmulatedBridge& b) { b.behaviour().fifoCountsMsbFirst = true; }, "chip.fifo",
         "warn",
         "the counts come most significant byte first, not least significant byte "
         "first as the library assumes; the library then takes many counts as a full FIFO",
         kExitOk},
        {"unpadded input reports",
         [](sim::EmulatedBridge& b) { b.behaviour().inputReportsPadded = false; }, "chip.padding",
         "warn", "input reports arrive unpadded (", kExitOk},
        {"an out-of-range rate read back clamped",
         [](sim::EmulatedBridge& b) { b.behaviour().outOfRangeBaudReadBack = 1'000'000; },
         "chip.baud-out-of-range", "warn", "2000000 baud read back as 1000000, not as sent",
         kExitOk},
        {"the line's rate read back differently",
         [](sim::EmulatedBridge& b) {
             b.faults().configReadBackDiffers = sim::ConfigField::BaudRate;
         },
         "chip.uart", "fail", "115200 8N1 set, 115201 8N1 read back", kExitIoFailed},
        {"a descriptor with other sizes",
         [](sim::EmulatedBridge& b) {
             // Starting from the expected layout keeps the descriptor parseable, so this row tests
             // the comparison of sizes. The row with three raw bytes near the end tests the
             // parser's refusal.
             auto layout = bridge::report::expectedBridgeLayout();
             layout.feature[bridge::report::kUartStatus] = 8;
             layout.input[5] = 63;
             b.setReportDescriptor(bridge::report::writeReportDescriptor(layout));
         },
         "descriptor", "warn",
         "input 0x05: 63 bytes, expected 5, feature 0x42: 8 bytes, expected 6", kExitOk},
        {"a descriptor with one top-level collection",
         [](sim::EmulatedBridge& b) {
             auto layout = bridge::report::expectedBridgeLayout();
             layout.topLevelCollections = 1;
             b.setReportDescriptor(bridge::report::writeReportDescriptor(layout));
         },
         "descriptor", "warn",
         "differs from the layout we expect: top-level collections: 1, "
         "expected 2; the library sends every report at its declared size",
         kExitOk},
        {"a chip that stalls the status report",
         [](sim::EmulatedBridge& b) { b.faults().stalledGets.insert(bridge::report::kUartStatus); },
         "chip.fifo", "fail",
         "the chip stalled a Get of report 0x42 (UART status), so the FIFO counts cannot be "
         "read; the library writes only once it knows the FIFO has room",
         kExitIoFailed},
        {"a chip that ignores the UART enable",
         [](sim::EmulatedBridge& b) { b.faults().enableIgnored = true; }, "chip.enable", "fail",
         "the UART reads back disabled after it was enabled", kExitIoFailed},
        {"a chip that stalls the UART configuration",
         [](sim::EmulatedBridge& b) { b.faults().stalledSets.insert(bridge::report::kUartConfig); },
         "chip.uart", "fail", "the chip refused the UART configuration", kExitIoFailed},
        {"a chip that takes no bytes",
         [](sim::EmulatedBridge& b) { b.faults().writeTimesOut = true; }, "chip.fifo", "fail",
         "the chip takes no bytes: its TX FIFO stays full", kExitIoFailed},
        {"a chip that stops taking bytes once the probe is in",
         [](sim::EmulatedBridge& b) { b.attachPeer(std::make_shared<StopsTakingBytes>(b)); },
         "chip.uart-restore", "fail",
         "the chip takes no bytes: the CR that ends the probe (at 115200 8N1, after the probe "
         "was taken) was not taken within 2 s",
         kExitIoFailed},
        {"access refused", [](sim::EmulatedBridge& b) { b.faults().accessDenied = true; }, "open",
         "fail", "opening the node was refused; install the udev rule", kExitNoPermission},
        {"a descriptor the parser refuses",
         [](sim::EmulatedBridge& b) {
             b.setReportDescriptor({0x85, 0x01, 0xC0});
         },
         "descriptor", "fail",
         "the report descriptor (3 bytes) cannot be parsed, so the library refuses this "
         "bridge",
         kExitIoFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string serial = "2001";
        // Takes away the chip of the previous row. Otherwise two bridges would carry the serial
        // number 2001, and the doctor would label and check both.
        bench.remove(serial);
        auto chip = AddDevice(serial);
        c.arrange(*chip);
        const DoctorRun run = Doctor({QString::fromStdString(serial)});
        const QString line = Line(run, QString::fromStdString(serial), c.check);
        // The verdict is padded to four letters as in the output. If the check printed no line,
        // the string is empty and this expectation fails with the full run shown.
        EXPECT_TRUE(line.startsWith(QString(c.verdict).leftJustified(4) + " 2001 " + c.check))
            << Show(run);
        EXPECT_TRUE(line.contains(c.named)) << line.toStdString();
        EXPECT_EQ(run.status, c.status) << Show(run);
        EXPECT_FALSE(run.out.contains("\nfail") && c.status == kExitOk) << Show(run);
        // Ties the doctor's verdict to the library's behaviour: the same chip, with its fault
        // still set, must let a large write through exactly when the doctor ended with kExitOk. A
        // new row in the table has to satisfy this too.
        EXPECT_EQ(LibraryCopes(QString::fromStdString(serial)), run.status == kExitOk)
            << "fail where the library cannot cope, warn where it does\n"
            << Show(run);
    }
}

TEST_F(DoctorTest, BadInputEndsWithOneLineAndItsStatus) {
    AddDevice("1001");
    DoctorRun run = Doctor({"9999"});
    EXPECT_EQ(run.status, kExitNoBridge);
    // Compared as a whole, to show that a wrong serial number leads to no checks of the bridge
    // that is attached. The line has no serial number after the verdict, as it belongs to no
    // bridge.
    EXPECT_EQ(run.out, "fail found: no bridge has the serial number \"9999\"; attached: \"1001\"; "
                       "check the serial number, or leave it out to check every bridge\n"
                       "0 ok, 0 warn, 1 fail\n");

    bench.remove("1001");
    run = Doctor({});
    EXPECT_EQ(run.status, kExitNoBridge);
    EXPECT_TRUE(run.out.startsWith("fail found: no bridge: no hidraw node has the USB ids "
                                   "10c4:ea80 or 10c4:eab0"))
        << Show(run);
}

// Serial numbers need not be unique: each bridge's checks reach that very
// bridge, never the first one listed with its serial number.
TEST_F(DoctorTest, TwoBridgesOfOneSerialNumberAreEachCheckedThemselves) {
    // Both orders are needed. A lookup that took the first bridge with the serial number would
    // give the right answers for one of the two, whichever came first.
    for (const bool answeringFirst : {true, false}) {
        SCOPED_TRACE(answeringFirst ? "the answering bridge listed first"
                                    : "the silent bridge listed first");
        // Each call removes one bridge and says whether there was one, so the loop also clears
        // both of the previous round. In the first round it does nothing.
        while (bench.remove("1001")) {
        }
        std::shared_ptr<sim::EmulatedBridge> answering;
        std::shared_ptr<sim::EmulatedBridge> silent;
        if (answeringFirst) {
            answering = AddDevice("1001");
            silent = bench.addBridge({"1001"});
        } else {
            silent = bench.addBridge({"1001"});
            answering = AddDevice("1001");
        }
        const QString answeringNode = QString::fromStdString(answering->identity().path);
        const QString silentNode = QString::fromStdString(silent->identity().path);
        // With the serial number shared, the doctor adds the node's path to the label. The path is
        // what tells the lines of the two bridges apart here.
        const QString answeringLabel = "1001 (" + answeringNode + ")";
        const QString silentLabel = "1001 (" + silentNode + ")";

        const DoctorRun run = Doctor({"1001"});
        // The result of the bridge that failed decides the exit code, although the other passed
        // its device check.
        EXPECT_EQ(run.status, kExitNoAnswer) << Show(run);
        EXPECT_TRUE(Line(run, answeringLabel, "device")
                        .startsWith("ok   " + answeringLabel +
                                    " device: all five answers "
                                    "came"))
            << Show(run);
        // Had this check reached the answering bridge through the shared serial number, it would
        // have reported five answers. The line is compared in full, down to the default wait of 3
        // s.
        EXPECT_EQ(Line(run, silentLabel, "device"),
                  "fail " + silentLabel +
                      " device: no answer for ip, mac, mask, gateway, dhcp within 3 s (none "
                      "came); no line came; check that the device is powered and wired to the "
                      "bridge (its TX to the bridge's RX, and RX to TX) at 115200 8N1")
            << Show(run);
        EXPECT_EQ(Line(run, silentLabel, "serial"),
                  "warn " + silentLabel + " serial: serial number \"1001\" is also the one of " +
                      answeringNode +
                      ", so tamsel and tamsel-cli, which pick a bridge by it, cannot tell them "
                      "apart; give each bridge a serial number of its own, or attach one of them "
                      "at a time")
            << Show(run);
        // The padding check judges the reports that arrive during the device query. Without an
        // answer there is nothing to judge, so it says that and does not guess.
        EXPECT_TRUE(Line(run, silentLabel, "chip.padding").contains("no input report came"))
            << Show(run);
    }
}

TEST_F(DoctorTest, ABridgeWithoutSerialNumberIsCheckedAndTheGapNamed) {
    AddDevice("");
    const DoctorRun run = Doctor({});
    EXPECT_EQ(run.status, kExitOk) << Show(run);
    // Searched for in the whole output, because Line puts a space between serial number and check
    // and would not match a line without the number. The line breaks on both sides show that
    // nothing stands before or after it.
    EXPECT_TRUE(run.out.contains("\nwarn serial: the bridge has no serial number, so tamsel and "
                                 "tamsel-cli, which pick a bridge by it, cannot reach it; give "
                                 "the bridge a serial number\n"))
        << Show(run);
    EXPECT_TRUE(run.out.contains("\nok   device: all five answers came")) << Show(run);
}

// As get does: the device check waits this long after the last question.
TEST_F(DoctorTest, WaitsForTheAnswersAsLongAsTimeoutSays) {
    // No device answers here, so the wait runs to its end, and the line must give the time asked
    // for in place of the usual 3 s.
    bench.addBridge({"1001"});
    const DoctorRun run = Doctor({"1001", "--timeout", "0.5"});
    EXPECT_EQ(run.status, kExitNoAnswer) << Show(run);
    EXPECT_TRUE(Line(run, "1001", "device")
                    .startsWith("fail 1001 device: no answer for ip, mac, mask, gateway, dhcp "
                                "within 0.5 s (none came)"))
        << Show(run);
}

// A library whose listing lacks the node the doctor found (a bridge that
// moved between the two): the doctor says so rather than reach another.
class ListsNothing final : public bridge::HidTransport {
public:
    explicit ListsNothing(bridge::HidTransport& inner) : m_inner(inner) {}
    // The one call that differs from the real transport. Opening by path still works, so the
    // failure can come only from the listing.
    std::vector<bridge::HidDeviceInfo> enumerate() override { return {}; }
    bridge::OpenResult open(const std::string& path) override { return m_inner.open(path); }
    bridge::HidLayerVersion version() const override { return m_inner.version(); }

private:
    bridge::HidTransport& m_inner;
};

TEST_F(DoctorTest, ANodeTheLibraryDoesNotListIsNotReachedThroughAnother) {
    auto chip = AddDevice("1001");
    ListsNothing library(transport);
    // The library now sees the empty listing, while the doctor's own sources below are built from
    // the real transport and still find the bridge. Doctor() takes a single transport, so the
    // command is called directly.
    bridge::SetHidTransport(&library);
    const ParsedCommandLine parsed = parseCommandLine({"doctor", "1001"});
    DoctorRun run;
    run.status = runDoctorCommand(
        parsed.invocation, doctor::benchSources(bench, transport),
        [&](const QString& t) { run.out += t; }, [&](const QString& t) { run.err += t + "\n"; });
    // Put back before library goes out of scope, as the process-wide pointer would otherwise refer
    // to a destroyed object. It has to happen before the expectations, which may leave the test
    // early if one is made an assertion.
    bridge::SetHidTransport(&transport);
    EXPECT_EQ(run.status, kExitIoFailed) << Show(run);
    EXPECT_EQ(Line(run, "1001", "device"),
              "fail 1001 device: the library does not list " +
                  QString::fromStdString(chip->identity().path) +
                  ", so this very bridge cannot be reached through it; plug the bridge in again "
                  "and rerun the doctor")
        << Show(run);
}

// The device's peer that pulls the bridge out as the dialog's query begins:
// from a thread of its own, as the chip calls its peer holding its lock.
class UnplugOnQuery final : public sim::UartPeer {
public:
    UnplugOnQuery(std::shared_ptr<sim::UartPeer> device, sim::Bench& bench)
        : m_device(std::move(device)), m_bench(bench) {}
    ~UnplugOnQuery() override {
        // Destroying a thread that is still joinable ends the whole process, so it is joined here.
        // If the query never came, no thread was started and there is nothing to wait for.
        if (m_unplug.joinable()) {
            m_unplug.join();
        }
    }

    std::vector<uint8_t> receive(std::span<const uint8_t> bytes,
                                 const bridge::report::UartConfig& config) override {
        const std::string text(bytes.begin(), bytes.end());
        // The second condition starts the thread once: the text may arrive again, and assigning to
        // a thread that is still joinable would end the process.
        if (text.find("DRI") != std::string::npos && !m_unplug.joinable()) {
            m_unplug = std::thread([this] { m_bench.unplug("1001"); });
        }
        // The query still goes to the device, so the bridge disappears in the middle of a normal
        // exchange and not on a silent line.
        return m_device->receive(bytes, config);
    }

private:
    std::shared_ptr<sim::UartPeer> m_device;
    sim::Bench& m_bench;
    std::thread m_unplug;
};

TEST_F(DoctorTest, ABridgeUnpluggedDuringTheChecksEndsThemWithAnIoError) {
    auto chip = AddDevice("1001");
    // Takes the device's peer off the chip before the next line replaces it. The local pointer
    // keeps the wrapper alive during the run, even though the bench lets go of the bridge
    // meanwhile.
    auto peer = std::make_shared<UnplugOnQuery>(chip->peer(), bench);
    chip->attachPeer(peer);
    const auto start = std::chrono::steady_clock::now();
    const DoctorRun run = Doctor({"1001"});
    EXPECT_EQ(run.status, kExitIoFailed) << Show(run);
    EXPECT_TRUE(Line(run, "1001", "device").startsWith("fail 1001 device: the query failed"))
        << Show(run);
    // The nine other checks passed, which shows that the bridge was pulled out at the query and
    // not before.
    EXPECT_TRUE(run.out.endsWith("9 ok, 0 warn, 1 fail\n")) << Show(run);
    // A lost bridge has to end the query with an error; the bound catches a doctor that would go
    // on waiting for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(DoctorTest, LoopbackSendsSixtyFourKibibytesAndComparesThem) {
    auto looped = bench.addBridge({"3001"});
    looped->attachPeer(std::make_shared<sim::LoopbackPeer>());
    // A device in place of the loopback wire. It hears the pattern and sends nothing back, so this
    // bridge must fail while the first passes in the same run.
    AddDevice("3002");
    const DoctorRun run = Doctor({"--loopback"});
    const QString good = Line(run, "3001", "loopback");
    EXPECT_TRUE(good.startsWith("ok   3001 loopback: 65536 bytes back whole and in order; "))
        << Show(run);
    EXPECT_TRUE(good.contains("of the line's 11520 bytes/s")) << good.toStdString();
    EXPECT_EQ(Line(run, "3002", "loopback"),
              "fail 3002 loopback: none of 65536 bytes came back; wire the bridge's TX to its RX "
              "(and nothing else) for --loopback");
    // One bridge with a failed loopback is enough for the exit code, although the other one
    // passed.
    EXPECT_EQ(run.status, kExitIoFailed);
}

// A loopback wire that loses a run of bytes on the way, and changes none;
// the chip's checks send a few bytes through it first.
class LosingWire final : public sim::UartPeer {
public:
    // Bytes from the given position up to from + count are dropped, counted over everything this
    // peer has ever received and not from the start of the pattern.
    LosingWire(std::size_t from, std::size_t count) : m_from(from), m_count(count) {}

    std::vector<uint8_t> receive(std::span<const uint8_t> bytes,
                                 const bridge::report::UartConfig&) override {
        std::vector<uint8_t> back;
        for (const uint8_t byte : bytes) {
            if (m_seen < m_from || m_seen >= m_from + m_count) {
                back.push_back(byte);
            }
            // Counts dropped bytes as well. Otherwise the count would stay at m_from once it got
            // there, and everything after it would be lost.
            ++m_seen;
        }
        return back;
    }

private:
    const std::size_t m_from;
    const std::size_t m_count;
    std::size_t m_seen = 0;
};

TEST_F(DoctorTest, LoopbackCountsBytesLostOnTheWireAsLostAndNoneAsChanged) {
    auto looped = bench.addBridge({"3001"});
    looped->attachPeer(std::make_shared<LosingWire>(20'000, 65));
    const DoctorRun run = Doctor({"3001", "--loopback"});
    EXPECT_EQ(run.status, kExitIoFailed) << Show(run);
    // The offset is left open on purpose: the few bytes of the earlier checks are part of the
    // 20,000, so the loss begins a little sooner within the pattern. The 65 lost bytes and the
    // zero changed ones do not depend on that.
    EXPECT_TRUE(Line(run, "3001", "loopback")
                    .startsWith("fail 3001 loopback: of 65536 bytes 65 lost, 0 changed (first "
                                "lost at offset "))
        << Show(run);
}

TEST_F(DoctorTest, TheReportHoldsEveryCheckAndTheVersions) {
    auto chip = AddDevice("1001");
    // Gives the report one warning with details to look at, while the exit code stays kExitOk.
    chip->behaviour().inputReportsPadded = false;
    QTemporaryDir dir;
    const QString file = dir.filePath("doctor.json");
    const DoctorRun run = Doctor({"--json", "--report", file});
    EXPECT_EQ(run.status, kExitOk) << Show(run);
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // The same bytes, not just the same content, so a report pasted from the terminal equals the
    // file.
    EXPECT_EQ(bytes, run.out.toUtf8()) << "--json prints what --report writes";
    const QJsonObject report = QJsonDocument::fromJson(bytes).object();
    EXPECT_EQ(report["program"].toString(), "1.2.0");
    EXPECT_TRUE(report["kernel"].toString().startsWith("Linux ")) << bytes.toStdString();
    EXPECT_EQ(report["hidLayer"].toString(), "emulated bench 0.1");
    EXPECT_EQ(report["exitStatus"].toInt(), 0);
    const QJsonArray checks = report["bridges"].toArray()[0].toObject()["checks"].toArray();
    ASSERT_EQ(checks.size(), 10) << bytes.toStdString();
    // The checks are stored in the order they are printed, and this is the ninth. The name is
    // tested first, so a change in the order shows up as such.
    const QJsonObject padding = checks[8].toObject();
    EXPECT_EQ(padding["check"].toString(), "chip.padding");
    EXPECT_EQ(padding["verdict"].toString(), "warn");
    const QJsonObject first = padding["details"].toObject()["reports"].toArray()[0].toObject();
    // Shows the raw evidence behind the verdict: an unpadded report is one byte longer than its
    // data, where a padded one would be 64 bytes long whatever it carried.
    EXPECT_EQ(first["length"].toInt(), first["count"].toInt() + 1) << bytes.toStdString();
    // The notice goes to the error output, which leaves the standard output pure JSON for a
    // program that reads it.
    EXPECT_EQ(run.err, "report written to " + file + "\n");
}

} // namespace
