// tamsel-uhid on a machine without /dev/uhid: its command line, its control
// channel and what it says when it cannot serve anything. What it serves is
// checked against the real kernel by scripts/vm-test.
#include "benchserver/ControlCommand.h"
#include "benchserver/UhidOptions.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using benchserver::ControlCommand;

TEST(UhidControl, ParsesEachCommandAndRefusesWhatItCannotRun) {
    struct Case {
        const char* line;
        std::optional<ControlCommand::Kind> kind;
        int bridge;
        bool on;
        const char* errorPart;
    };
    const Case cases[] = {
        {"unplug 3", ControlCommand::Unplug, 3, false, ""},
        {"  plug 1\r", ControlCommand::Plug, 1, false, ""},
        {"stall-writes 2 on", ControlCommand::StallWrites, 2, true, ""},
        {"stall-writes 2 off", ControlCommand::StallWrites, 2, false, ""},
        {"nak-writes 3 on", ControlCommand::NakWrites, 3, true, ""},
        {"stream 1 on", ControlCommand::Stream, 1, true, ""},
        {"loopback 4 off", ControlCommand::Loopback, 4, false, ""},
        {"settings 2", ControlCommand::Settings, 2, false, ""},
        {"stats 1", ControlCommand::Stats, 1, false, ""},
        {"list", ControlCommand::List, 0, false, ""},
        {"quit", ControlCommand::Quit, 0, false, ""},
        {"", std::nullopt, 0, false, ""},
        {"   ", std::nullopt, 0, false, ""},
        {"reboot", std::nullopt, 0, false, "unknown command \"reboot\""},
        {"unplug", std::nullopt, 0, false, "usage: unplug N"},
        {"unplug 0", std::nullopt, 0, false, "is not a number from 1 up"},
        {"unplug -1", std::nullopt, 0, false, "is not a number from 1 up"},
        {"unplug 1x", std::nullopt, 0, false, "is not a number from 1 up"},
        {"unplug 99999999999", std::nullopt, 0, false, "is not a number from 1 up"},
        {"stream 1", std::nullopt, 0, false, "usage: stream N on|off"},
        {"stream 1 yes", std::nullopt, 0, false, "\"yes\" is neither on nor off"},
        {"quit now", std::nullopt, 0, false, "usage: quit"},
        {"stall-feature 1 0x42", ControlCommand::StallFeature, 1, false, ""},
        {"hold-feature 2 80", ControlCommand::HoldFeature, 2, false, ""},
        {"hold-feature 2 off", ControlCommand::HoldFeature, 2, false, ""},
        {"stall-feature 1 0x100", std::nullopt, 0, false, "is not 0x01 to 0xFF"},
        {"stall-feature 1 0", std::nullopt, 0, false, "is not 0x01 to 0xFF"},
        {"stall-feature 1", std::nullopt, 0, false, "usage: stall-feature N ID|off"},
    };
    for (const Case& c : cases) {
        const benchserver::ParsedCommand parsed = benchserver::parseControlLine(c.line);
        ASSERT_EQ(parsed.command.has_value(), c.kind.has_value()) << c.line;
        if (c.kind) {
            EXPECT_EQ(parsed.command->kind, *c.kind) << c.line;
            EXPECT_EQ(parsed.command->bridge, c.bridge) << c.line;
            EXPECT_EQ(parsed.command->on, c.on) << c.line;
        }
    }
    EXPECT_EQ(benchserver::parseControlLine("stall-feature 1 0x42").command->reportId, 0x42);
    EXPECT_EQ(benchserver::parseControlLine("hold-feature 2 80").command->reportId, 0x50);
    EXPECT_FALSE(benchserver::parseControlLine("hold-feature 2 off").command->reportId.has_value());
    for (const Case& c : cases) {
        const benchserver::ParsedCommand parsed = benchserver::parseControlLine(c.line);
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos)
            << c.line << ": " << parsed.error;
    }
}

TEST(UhidOptions, SetsUpTheBridgesAsAsked) {
    struct Case {
        QStringList arguments;
        std::vector<std::string> serials;
        int collections;
        const char* errorPart;
    };
    const Case cases[] = {
        {{}, {"1001", "1002"}, 2, ""},
        {{"--bridges", "3"}, {"1001", "1002", "1003"}, 2, ""},
        {{"--serial", "1009-Säge"}, {"1009-Säge"}, 2, ""},
        {{"--bridges", "1", "--serial", "A", "--serial", "B"}, {"1001", "A", "B"}, 2, ""},
        {{"--collections", "1"}, {"1001", "1002"}, 1, ""},
        {{"--bridges", "0"}, {}, 2, "--bridges takes a number from 1 to 256"},
        {{"--bridges", "257"}, {}, 2, "--bridges takes a number from 1 to 256"},
        {{"--bridges", "two"}, {}, 2, "--bridges takes a number"},
        {{"--collections", "3"}, {}, 2, "--collections takes 1 or 2"},
        {{"--serial", ""}, {}, 2, "--serial takes 1 to 30 printable characters"},
        {{"--serial", QString(31, 'x')}, {}, 2, "--serial takes 1 to 30"},
        {{"--serial", "a\tb"}, {}, 2, "--serial takes 1 to 30"},
        {{"--frobnicate"}, {}, 2, "frobnicate"},
        {{"extra"}, {}, 2, "unexpected argument: extra"},
        {{"--quirk", "2:no-device", "--quirk", "1:fifo-counts-swapped"}, {"1001", "1002"}, 2, ""},
        {{"--quirk", "3:no-device"}, {}, 2, "--quirk takes N:NAME, N a bridge from 1 to 2"},
        {{"--quirk", "1:bogus"}, {}, 2, "NAME one of fifo-counts-swapped, unpadded-input"},
        {{"--quirk", "no-device"}, {}, 2, "not \"no-device\""},
    };
    for (const Case& c : cases) {
        const benchserver::ParsedOptions parsed =
            benchserver::parseUhidOptions(QStringList{"tamsel-uhid"} + c.arguments);
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(c.errorPart)))
            << name << ": " << parsed.error.toStdString();
        if (*c.errorPart == '\0') {
            EXPECT_EQ(parsed.options.serials, c.serials) << name;
            EXPECT_EQ(parsed.options.collections, c.collections) << name;
        }
    }
    const benchserver::ParsedOptions quirks = benchserver::parseUhidOptions(
        {"tamsel-uhid", "--quirk", "2:no-device", "--quirk", "2:baud-clamped"});
    EXPECT_EQ(quirks.options.quirks.at(2),
              (std::set<served::BridgeQuirk>{served::BridgeQuirk::BaudClamped,
                                             served::BridgeQuirk::NoDevice}));
    EXPECT_FALSE(quirks.options.quirks.contains(1));
}

struct Result {
    // The program's exit code, or -1 from RunUhid when waiting for its end failed.
    int status;
    QString out;
    QString err;
};

// Runs the program to its end and collects both output streams. It suits runs that end by
// themselves: after 10 s without an end the process is killed and the result carries status -1
// instead of any output.
Result RunUhid(const QStringList& arguments) {
    QProcess process;
    process.start(TAMSEL_UHID, arguments);
    // Gives the program end of input at once, so that it cannot wait for commands on its standard
    // input.
    process.closeWriteChannel();
    if (!process.waitForFinished(10'000)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess object is destroyed.
        process.waitForFinished();
        return {-1, {}, "did not end"};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(UhidProgram, AnswersHelpVersionAndBadOptionsAsLinuxProgramsDo) {
    const Result help = RunUhid({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("--bridges")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("stall-writes N on|off")) << help.out.toStdString();
    const Result version = RunUhid({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith("tamsel-uhid ")) << version.out.toStdString();
    const Result bad = RunUhid({"--bridges", "0"});
    EXPECT_EQ(bad.status, 64);
    EXPECT_TRUE(bad.err.contains("--bridges takes a number")) << bad.err.toStdString();
    // The complaint belongs on standard error alone, so a script reading standard output gets
    // nothing it could take for an answer.
    EXPECT_TRUE(bad.out.isEmpty());
}

TEST(UhidProgram, SaysHowToLoadTheModuleWhereThereIsNoUhid) {
    // The message can be provoked just where the device node is missing, so a machine that has it
    // skips the test.
    if (std::filesystem::exists("/dev/uhid")) {
        GTEST_SKIP() << "this machine has /dev/uhid";
    }
    const Result run = RunUhid({"--bridges", "1"});
    EXPECT_EQ(run.status, 69);
    EXPECT_TRUE(run.err.contains("load the uhid module: modprobe uhid")) << run.err.toStdString();
    // "ready" is the line on which vm::UhidServer takes the bridges as usable, so a run that
    // failed must not print it.
    EXPECT_FALSE(run.out.contains("ready"));
}

TEST(UhidProgram, SaysWhichModuleToLoadWhereThereIsNoUsbGadgetSupport) {
    if (std::filesystem::exists("/sys/kernel/config/usb_gadget")) {
        GTEST_SKIP() << "this machine can serve USB gadgets";
    }
    const Result run = RunUhid({"--usb", "--bridges", "1"});
    EXPECT_EQ(run.status, 69) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QRegularExpression("modprobe (configfs|libcomposite)$")))
        << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("ready"));
}

} // namespace
