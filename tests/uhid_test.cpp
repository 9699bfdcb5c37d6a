// tamsel-uhid on a machine without /dev/uhid: its command line, its control
// channel and what it says when it cannot serve anything. What it serves is
// checked against the real kernel by scripts/vm-test.
#include "uhid/ControlCommand.h"
#include "uhid/UhidOptions.h"

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <gtest/gtest.h>

namespace {

using uhid::ControlCommand;

TEST(UhidControl, ParsesEachCommandAndRefusesWhatItCannotRun) {
    struct Case {
        const char* line;
        // Empty where no command results, which covers both refused lines and blank ones.
        std::optional<ControlCommand::Kind> kind;
        // 0 marks a row without a bridge number; it cannot be mistaken for a real one, as numbers
        // start at 1.
        int bridge;
        bool on;
        const char* errorPart;
    };
    // Blanks around a line and a trailing carriage return are ignored. A bridge number must be the
    // whole word, so "1x" is refused, and so is 99999999999, which does not fit a 32-bit int. A
    // surplus word is refused too, even after a command that takes none.
    const Case cases[] = {
        {"unplug 3", ControlCommand::Unplug, 3, false, ""},
        {"  plug 1\r", ControlCommand::Plug, 1, false, ""},
        {"stall-writes 2 on", ControlCommand::StallWrites, 2, true, ""},
        {"stall-writes 2 off", ControlCommand::StallWrites, 2, false, ""},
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
    };
    for (const Case& c : cases) {
        const uhid::ParsedCommand parsed = uhid::parseControlLine(c.line);
        // Stops here on a mismatch, since the checks below dereference the command.
        ASSERT_EQ(parsed.command.has_value(), c.kind.has_value()) << c.line;
        if (c.kind) {
            EXPECT_EQ(parsed.command->kind, *c.kind) << c.line;
            EXPECT_EQ(parsed.command->bridge, c.bridge) << c.line;
            EXPECT_EQ(parsed.command->on, c.on) << c.line;
        }
        // An empty errorPart is found in any text, so this check bears on the rows that name a
        // part of the message.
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
    // Numbered serials count up from 1001, two of them by default. A --serial alone replaces these
    // defaults, while together with --bridges it adds to the numbered ones, which come first:
    // "--bridges 1" with A and B gives 1001, A, B. The refused rows sit just past the limits, such
    // as 257 bridges or a serial of 31 characters.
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
    };
    for (const Case& c : cases) {
        // The program's name goes first, as in argv, because the parser does not treat the first
        // entry as an option.
        const uhid::ParsedOptions parsed =
            uhid::parseUhidOptions(QStringList{"tamsel-uhid"} + c.arguments);
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(c.errorPart)))
            << name << ": " << parsed.error.toStdString();
        // Options are compared just where no error is expected; in the refused rows the serials
        // and collections are placeholders.
        if (*c.errorPart == '\0') {
            EXPECT_EQ(parsed.options.serials, c.serials) << name;
            EXPECT_EQ(parsed.options.collections, c.collections) << name;
        }
    }
}

// Each fault the doctor names, for every bridge, as the emulated chip makes it.
TEST(UhidOptions, SetsUpTheFaultsTheDoctorNames) {
    namespace report = bridge::report;
    const auto parse = [](const QStringList& arguments) {
        return uhid::parseUhidOptions(QStringList{"tamsel-uhid"} + arguments);
    };
    // With no options the emulated chip must match the constants the bridge code itself works by,
    // so a plain run shows no fault.
    const uhid::ParsedOptions plain = parse({});
    EXPECT_EQ(plain.options.behaviour.fifoCountsMsbFirst, report::kFifoCountsMsbFirst);
    EXPECT_EQ(plain.options.behaviour.inputReportsPadded, report::kInputReportsPadded);
    EXPECT_FALSE(plain.options.behaviour.outOfRangeBaudReadBack.has_value());
    EXPECT_EQ(plain.options.layout, report::expectedBridgeLayout());
    EXPECT_TRUE(plain.options.withDevice);

    // All faults go on one command line, which also shows that they can be combined and that
    // --report-size may be repeated. Ids are taken in hexadecimal as well as decimal.
    const uhid::ParsedOptions faulty =
        parse({"--fifo-counts-swapped", "--unpadded-input", "--baud-read-back", "1000000",
               "--report-size", "feature:0x42:8", "--report-size", "input:5:63", "--collections",
               "1", "--no-device"});
    ASSERT_TRUE(faulty.error.isEmpty()) << faulty.error.toStdString();
    const uhid::UhidOptions& o = faulty.options;
    // Compared with the negated constant, so the check holds whichever byte order the constant
    // names; the option swaps relative to it.
    EXPECT_EQ(o.behaviour.fifoCountsMsbFirst, !report::kFifoCountsMsbFirst);
    EXPECT_FALSE(o.behaviour.inputReportsPadded);
    EXPECT_EQ(o.behaviour.outOfRangeBaudReadBack, 1'000'000u);
    // Starting from the expected layout and changing three entries also proves that the options
    // leave the other report sizes alone.
    report::ReportLayout layout = report::expectedBridgeLayout();
    layout.feature[report::kUartStatus] = 8;
    layout.input[5] = 63;
    layout.topLevelCollections = 1;
    EXPECT_EQ(o.layout, layout);
    EXPECT_FALSE(o.withDevice);

    struct Refused {
        QStringList arguments;
        const char* errorPart;
    };
    // A report size needs all three parts, a known type, an id that fits one byte and 1 to 63
    // bytes, so 0 and 64 mark both ends of the range.
    const Refused refused[] = {
        {{"--report-size", "feature:0x42"}, "--report-size takes TYPE:ID:BYTES"},
        {{"--report-size", "status:0x42:8"}, "not \"status:0x42:8\""},
        {{"--report-size", "feature:0x100:8"}, "an id from 1 to 0xFF"},
        {{"--report-size", "input:5:64"}, "1 to 63 bytes"},
        {{"--report-size", "input:5:0"}, "1 to 63 bytes"},
        {{"--baud-read-back", "fast"}, "--baud-read-back takes a baud rate, not \"fast\""},
        {{"--baud-read-back", "-1"}, "--baud-read-back takes a baud rate"},
    };
    for (const Refused& r : refused) {
        const uhid::ParsedOptions parsed = parse(r.arguments);
        EXPECT_TRUE(parsed.error.contains(QString::fromUtf8(r.errorPart)))
            << r.arguments.join(' ').toStdString() << ": " << parsed.error.toStdString();
    }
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

} // namespace
