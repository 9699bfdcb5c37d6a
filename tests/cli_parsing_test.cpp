// The command line's pure pieces: its words, the apply file, and how a
// device's text is printed.
#include "QtPrinters.h"
#include "cli/CliOptions.h"
#include "cli/CsvBatch.h"
#include "cli/Output.h"
#include "cli/RawTraffic.h"

#include <gtest/gtest.h>

namespace {

using cli::Command;
using cli::parseCommandLine;

QStringList Words(const char* line) {
    return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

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
             EXPECT_EQ(i.demoBridges, 0);
             EXPECT_EQ(i.serial, "1001");
             EXPECT_EQ(i.timeoutMs, 500);
         }},
        {"--demo-bridges 16 apply rows.csv --jobs=4 --report out.jsonl",
         [](const auto& i) {
             EXPECT_TRUE(i.demo);
             EXPECT_EQ(i.demoBridges, 16);
             EXPECT_EQ(i.file, "rows.csv");
             EXPECT_EQ(i.jobs, 4);
             EXPECT_EQ(i.reportFile, "out.jsonl");
         }},
        {"set 1001 --ip 1.2.3.4 --dhcp=off --no-verify",
         [](const auto& i) {
             EXPECT_EQ(i.ip, QString("1.2.3.4"));
             EXPECT_EQ(i.dhcp, QString("off"));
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
             EXPECT_TRUE(i.demoStream);
             EXPECT_TRUE(i.hex);
             EXPECT_EQ(i.durationMs, 2000);
         }},
        {"send 1001 --no-cr -- --not-an-option",
         [](const auto& i) {
             EXPECT_EQ(i.text, "--not-an-option");
             EXPECT_TRUE(i.noCr);
         }},
        {"get --help",
         [](const auto& i) {
             EXPECT_TRUE(i.help);
             EXPECT_EQ(i.command, Command::Get);
         }},
    };
    for (const Case& c : cases) {
        const cli::ParsedCommandLine parsed = parseCommandLine(Words(c.line));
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
        {"get", "'get' takes SERIAL [--json] [--timeout S] (see 'tamsel-cli get --help')"},
        {"get 1 2", "'get' takes SERIAL [--json] [--timeout S] (see 'tamsel-cli get --help')"},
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
        {"doctor 1001 1002", "'doctor' takes [SERIAL] [--json] [--loopback] [--report FILE] (see "
                             "'tamsel-cli doctor --help')"},
        {"get 1001 --loopback", "'--loopback' is not an option of 'get'"},
        {"doctor --report", "--report takes a file name"},
        // The bench is chosen before the command, for every command alike.
        {"list --demo", "--demo goes before the command: tamsel-cli --demo list ..."},
        {"get 1001 --demo-bridges 3",
         "--demo-bridges goes before the command: tamsel-cli --demo-bridges N get ..."},
        {"monitor 1001 --demo-stream",
         "--demo-stream goes before the command: tamsel-cli --demo-stream monitor ..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseCommandLine(Words(c.line)).error, QString::fromLatin1(c.error)) << c.line;
    }
}

TEST(CsvBatch, ReadsRowsAndRefusesTheWholeFileForOneBadRow) {
    struct Case {
        const char* name;
        QString text;
        int rows;
        QString error;
    };
    const QString header = "serial,ip,mask,gateway,dhcp\n";
    const std::vector<Case> cases = {
        {"two rows, empty cells", header + "1001,10.0.0.5,,,off\n1002,,255.255.0.0,,\n", 2, ""},
        {"columns in another order, CRLF, blank line",
         "dhcp,serial,gateway,mask,ip\r\n\r\non,1001,10.0.0.1,255.0.0.0,10.0.0.5\r\n", 1, ""},
        {"a quoted address with commas", header + "1001,\"10,0,0,5\",,,\n", 1, ""},
        {"header only", header, 0, ""},
        {"empty file", "", 0,
         "line 1: the file is empty: it needs the header serial,ip,mask,gateway,dhcp"},
        {"a column missing", "serial,ip,mask,dhcp\n1001,,,,\n", 0,
         "line 1: the header must name the columns serial,ip,mask,gateway,dhcp once each"},
        {"an extra column", "serial,ip,mask,gateway,dhcp,note\n", 0,
         "line 1: the header has columns other than serial,ip,mask,gateway,dhcp"},
        {"a bad address in the last row", header + "1001,10.0.0.5,,,\n1002,10.0.0.300,,,\n", 0,
         "line 3: ip \"10.0.0.300\" is not an address (four numbers from 0 to 255 without "
         "leading zeros, separated by dots)"},
        {"a leading zero", header + "1001,,255.255.255.00,,\n", 0,
         "line 2: mask \"255.255.255.00\" is not an address (four numbers from 0 to 255 "
         "without leading zeros, separated by dots)"},
        {"a bad dhcp", header + "1001,,,,yes\n", 0, "line 2: dhcp \"yes\" is neither on nor off"},
        {"no serial", header + ",10.0.0.5,,,\n", 0, "line 2: the serial number is empty"},
        {"a serial twice", header + "1001,,,,on\n1001,,,,off\n", 0,
         "line 3: serial number \"1001\" is in an earlier row too"},
        {"too few cells", header + "1001,10.0.0.5\n", 0, "line 2: 2 cells where the header has 5"},
        {"an open quote", header + "1001,\"10.0.0.5,,,\n", 0, "line 2: a quote is not closed"},
    };
    for (const Case& c : cases) {
        const cli::Batch batch = cli::parseBatch(c.text);
        EXPECT_EQ(batch.error, c.error) << c.name;
        EXPECT_EQ(static_cast<int>(batch.rows.size()), c.rows) << c.name;
    }
    const cli::Batch batch = cli::parseBatch(header + "1001,10.0.0.5,,10.0.0.1,ON\n");
    ASSERT_EQ(batch.rows.size(), 1u);
    EXPECT_EQ(batch.rows[0].line, 2);
    EXPECT_EQ(batch.rows[0].changes.ip, "10.0.0.5");
    EXPECT_EQ(batch.rows[0].changes.mask, "");
    EXPECT_EQ(batch.rows[0].changes.gateway, "10.0.0.1");
    EXPECT_EQ(batch.rows[0].changes.dhcpEnabled, true);
}

TEST(RawTraffic, SendTakesTextAsBytesAndHexGroupsAsWritten) {
    struct Case {
        QString text;
        bool hex, noCr;
        std::optional<QByteArray> bytes;
    };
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

TEST(Output, ADevicesTextIsPrintedAsPlainText) {
    struct Case {
        QString text;
        QString printed;
        QString json;
    };
    const std::vector<Case> cases = {
        {"00:1A:2B", "00:1A:2B", "\"00:1A:2B\""},
        // An escape sequence would reach the terminal; a byte 0xE9 arrives
        // as U+FFE9.
        {QString::fromUtf16(u"\x1b[2Jgone\r\n"), "\\x1B[2Jgone\\x0D\\x0A",
         "\"\\\\x1B[2Jgone\\\\x0D\\\\x0A\""},
        {QString::fromUtf16(u"caf\xFFE9"), "caf\\xE9", "\"caf\\\\xE9\""},
        {"say \"hi\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::printable(c.text), c.printed);
        EXPECT_EQ(cli::jsonString(c.text), c.json);
    }
}

TEST(Output, SettingsShowAddressesWithDotsAndDhcpAsOnOff) {
    protocol::ResponseFields fields;
    fields.ip = "10,0,0,20";
    fields.mac = "00:1A:2B:3C:4D:5F";
    fields.mask = "not,an,address";
    fields.dhcpEnabled = true;
    EXPECT_EQ(cli::settingsText(fields),
              "ip 10.0.0.20\nmac 00:1A:2B:3C:4D:5F\nmask not,an,address\ndhcp on\n");
    EXPECT_EQ(cli::settingsJson(fields),
              "{\"ip\":\"10.0.0.20\",\"mac\":\"00:1A:2B:3C:4D:5F\",\"mask\":\"not,an,address\","
              "\"gateway\":null,\"dhcp\":\"on\"}");
}

} // namespace
