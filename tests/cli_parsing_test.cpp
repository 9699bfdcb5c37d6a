// The command line's pure pieces: its words, its help, where the running
// count goes, and the bytes of send.
#include "QtPrinters.h"
#include "cli/CliOptions.h"
#include "cli/RawTraffic.h"
#include "cli/tray/ApplyCommand.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

using cli::Command;
using cli::parseCommandLine;

// Splits on single spaces and drops empty parts, so an empty line gives an empty list, which is
// how the "no command given" case is made. No argument in these tables can hold a space itself.
QStringList Words(const char* line) {
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Each case pairs one command line with its own check, and a check looks just at the fields its
// line is about. A new option can therefore be added to the invocation without touching the older
// cases.
TEST(CliOptions, ReadsEachCommandsWords) {
    struct Case {
        const char* line;
        std::function<void(const cli::Invocation&)> check;
    };
    const std::vector<Case> cases = {
        {"list --json",
         [](const auto& i) {
             EXPECT_EQ(i.command, Command::List);
             EXPECT_TRUE(i.json);
             EXPECT_FALSE(i.demo);
         }},
        {"--demo get 1001 --timeout 0.5",
         [](const auto& i) {
             EXPECT_TRUE(i.demo);
             // A plain --demo leaves the bridge count at 0, which tells it apart from
             // --demo-bridges N, where both the flag and the number are set.
             EXPECT_EQ(i.demoBridges, 0);
             EXPECT_EQ(i.serial, "1001");
             // Seconds on the command line become whole milliseconds in the invocation: 0.5 gives
             // 500 here, and a duration of 2 gives 2000 further down.
             EXPECT_EQ(i.timeoutMs, 500);
         }},
        {"--demo-bridges 16 apply rows.csv --jobs=4 --report out.jsonl",
         [](const auto& i) {
             // The word --demo is not in this line: naming a number of demo bridges turns the demo
             // on by itself.
             EXPECT_TRUE(i.demo);
             EXPECT_EQ(i.demoBridges, 16);
             EXPECT_EQ(i.file, "rows.csv");
             // A value may be joined to its option with an equals sign or follow as the next word.
             // This line uses both forms, --jobs=4 and --report out.jsonl, so both stay accepted
             // side by side.
             EXPECT_EQ(i.jobs, 4);
             EXPECT_EQ(i.reportFile, "out.jsonl");
         }},
        {"set 1001 --ip 1.2.3.4 --dhcp=off --no-verify",
         [](const auto& i) {
             EXPECT_EQ(i.ip, QString("1.2.3.4"));
             EXPECT_EQ(i.dhcp, QString("off"));
             // The settings are optionals, and one that was not named holds no value at all. That
             // is what lets the parser refuse a set that names none of them.
             EXPECT_FALSE(i.mask.has_value());
             EXPECT_TRUE(i.noVerify);
             EXPECT_FALSE(i.dryRun);
         }},
        // A value is checked later, as a value: the words themselves are fine.
        {"set 1001 --gateway hello --dry-run",
         [](const auto& i) {
             EXPECT_EQ(i.gateway, QString("hello"));
             EXPECT_TRUE(i.dryRun);
         }},
        {"doctor",
         [](const auto& i) {
             EXPECT_EQ(i.command, Command::Doctor);
             // The serial number is optional for doctor but required for get; leaving it out gives
             // an empty string and no error.
             EXPECT_EQ(i.serial, "");
             EXPECT_FALSE(i.loopback);
         }},
        {"--demo doctor 1001 --loopback --json --report=d.json",
         [](const auto& i) {
             EXPECT_EQ(i.serial, "1001");
             EXPECT_TRUE(i.loopback);
             EXPECT_TRUE(i.json);
             EXPECT_EQ(i.reportFile, "d.json");
         }},
        {"--demo-stream monitor 1001 --hex --duration 2",
         [](const auto& i) {
             EXPECT_TRUE(i.demo);
             // Asking for the demo stream implies the demo as well, just as the number of demo
             // bridges does.
             EXPECT_TRUE(i.demoStream);
             EXPECT_TRUE(i.hex);
             EXPECT_EQ(i.durationMs, 2000);
         }},
        {"send 1001 --no-cr -- --not-an-option",
         [](const auto& i) {
             // A bare -- ends the options, so the word after it is the text to send even though it
             // begins with two dashes.
             EXPECT_EQ(i.text, "--not-an-option");
             EXPECT_TRUE(i.noCr);
         }},
        {"--demo-bridges 64 inventory --jobs 8 --json --timeout 1",
         [](const auto& i) {
             EXPECT_EQ(i.command, Command::Inventory);
             EXPECT_EQ(i.jobs, 8);
             EXPECT_TRUE(i.json);
             EXPECT_EQ(i.timeoutMs, 1000);
         }},
        {"inventory --csv",
         [](const auto& i) {
             EXPECT_TRUE(i.csv);
             EXPECT_FALSE(i.json);
         }},
        {"apply tray.csv --resume r1.jsonl --report r2.jsonl --force",
         [](const auto& i) {
             EXPECT_EQ(i.resumeFile, "r1.jsonl");
             EXPECT_EQ(i.reportFile, "r2.jsonl");
             EXPECT_TRUE(i.force);
         }},
        {"set 1001 --mask 255.0.255.0 --force",
         [](const auto& i) {
             // A mask with a gap in its ones passes here as plain words. The same mask in a CSV
             // plan is listed by parseBatch as a conflict, so the judgement on the value belongs
             // to a later step.
             EXPECT_EQ(i.mask, QString("255.0.255.0"));
             EXPECT_TRUE(i.force);
         }},
        {"get --help",
         [](const auto& i) {
             // Help takes precedence over the missing SERIAL: "get" alone is an error in the next
             // table, while "get --help" parses cleanly and still names the command whose help is
             // wanted.
             EXPECT_TRUE(i.help);
             EXPECT_EQ(i.command, Command::Get);
         }},
    };
    for (const Case& c : cases) {
        const cli::ParsedCommandLine parsed = parseCommandLine(Words(c.line));
        // An unexpected error does not stop the loop: the case's check still runs on the
        // invocation, and the following cases run too, so one run shows every line that broke.
        EXPECT_EQ(parsed.error, "") << c.line;
        c.check(parsed.invocation);
    }
}

TEST(CliOptions, WrongWordsSayWhatIsWrong) {
    struct Case {
        const char* line;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"", "no command given"},
        {"frob", "unknown command 'frob'"},
        {"--verbose list", "unknown option '--verbose' before the command"},
        {"get", "'get' takes SERIAL [--json] [--timeout S]"},
        {"get 1 2", "'get' takes SERIAL [--json] [--timeout S]"},
        {"list --hex", "'--hex' is not an option of 'list'"},
        {"get 1001 --timeout soon", "--timeout takes a number of seconds, not \"soon\""},
        {"get 1001 --timeout -1", "--timeout takes a number of seconds, not \"-1\""},
        {"get 1001 --timeout", "--timeout takes a number of seconds"},
        {"monitor 1001 --duration=1e9", "--duration takes a number of seconds, not \"1e9\""},
        {"apply f.csv --jobs 0", "--jobs takes a number from 1 to 1024, not \"0\""},
        {"set 1001", "'set' needs at least one of --ip, --mask, --gateway, --dhcp"},
        {"set 1001 --ip", "--ip takes a value"},
        {"--demo-bridges 0 list", "--demo-bridges takes a number from 1 to 256, not \"0\""},
        {"--demo-bridges", "--demo-bridges takes a number from 1 to 256"},
        {"list --json=yes", "'--json=yes' is not an option of 'list'"},
        {"doctor 1001 1002", "'doctor' takes [SERIAL] [--json] [--loopback] [--report FILE] "
                             "[--timeout S]"},
        {"doctor 1001 --timeout 86401", "--timeout takes a number of seconds, not \"86401\""},
        {"get 1001 --loopback", "'--loopback' is not an option of 'get'"},
        {"doctor --report", "--report takes a file name"},
        // The bench is chosen before the command, for every command alike.
        {"list --demo", "--demo goes before the command: tamsel-cli --demo list ..."},
        {"get 1001 --demo-bridges 3",
         "--demo-bridges goes before the command: tamsel-cli --demo-bridges N get ..."},
        {"monitor 1001 --demo-stream",
         "--demo-stream goes before the command: tamsel-cli --demo-stream monitor ..."},
        {"inventory --csv --json", "--csv and --json exclude each other"},
        {"inventory 1001", "'inventory' takes [--csv|--json] [--jobs N] [--timeout S]"},
        {"get 1001 --force", "'--force' is not an option of 'get'"},
        {"apply f.csv --resume", "--resume takes the file name of a report"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseCommandLine(Words(c.line)).error, QString::fromLatin1(c.error)) << c.line;
    }
}

// The help as it was written by hand, kept in tests/cli_help/: the help
// made from the commands' own lines must stay the same, byte for byte.
TEST(CliOptions, EachHelpStaysAsWritten) {
    const std::vector<std::pair<Command, const char*>> helps = {
        {Command::None, "all"},        {Command::List, "list"},   {Command::Get, "get"},
        {Command::Set, "set"},         {Command::Apply, "apply"}, {Command::Inventory, "inventory"},
        {Command::Monitor, "monitor"}, {Command::Send, "send"},   {Command::Doctor, "doctor"}};
    for (const auto& [command, name] : helps) {
        QFile file(QStringLiteral(CLI_HELP_DIR "/%1.txt").arg(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(cli::helpText(command), QString::fromUtf8(file.readAll())) << name;
    }
}
TEST(Apply, TheRunningCountIsShownOnceAndOnlyOnATerminal) {
    using cli::Progress;
    struct Case {
        bool stdoutTerminal, stderrTerminal;
        Progress placement;
    };
    const std::vector<Case> cases = {{true, true, Progress::WithRows},
                                     {true, false, Progress::WithRows},
                                     {false, true, Progress::OnStderr},
                                     {false, false, Progress::None}};
    for (const Case& c : cases) {
        EXPECT_EQ(cli::progressPlacement(c.stdoutTerminal, c.stderrTerminal), c.placement)
            << c.stdoutTerminal << c.stderrTerminal;
    }
}

// Text gets a carriage return at its end unless noCr is set; hex input gets none. Nothing to send
// is a missing value and not an empty array: empty text with noCr gives none, while empty text
// without it is still the one byte \r.
TEST(RawTraffic, SendTakesTextAsBytesAndHexGroupsAsWritten) {
    struct Case {
        QString text;
        bool hex, noCr;
        std::optional<QByteArray> bytes;
    };
    // Hex groups are separated by spaces, commas and line ends; a tab or a no-break space is
    // refused. A single digit is a byte of its own, so "A BC" gives 0A BC, and a longer group must
    // have an even number of digits: "0A0b" is two bytes and "1F7" is none. One bad group refuses
    // the whole input, so "12 3G 45" does not send the 12 by itself.
    const std::vector<Case> cases = {
        {"AT", false, false, QByteArray("AT\r")},
        {"AT", false, true, QByteArray("AT")},
        {"", false, false, QByteArray("\r")},
        {"", false, true, std::nullopt},
        {"0a 0B,ff\r\n12", true, false, QByteArray("\x0a\x0b\xff\x12")},
        // Each group is a byte of one or two digits, or whole pairs.
        {"1,2,3", true, false, QByteArray("\x01\x02\x03")},
        {"A BC", true, false, QByteArray("\x0a\xbc")},
        {"0A0b,FF", true, false, QByteArray("\x0a\x0b\xff")},
        {"  7  ", true, false, QByteArray("\x07")},
        {"1F7", true, false, std::nullopt},
        {"12 ABC", true, false, std::nullopt},
        {"12 3G 45", true, false, std::nullopt},
        {QString::fromUtf16(u"12\u00a034"), true, false, std::nullopt},
        {"12\t34", true, false, std::nullopt},
        {" , ", true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::bytesToSend(c.text, c.hex, c.noCr), c.bytes) << c.text.toStdString();
    }
}

} // namespace
