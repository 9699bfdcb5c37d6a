// The engine's pure pieces, as tables: the plan file and its checks, how a
// device's text and settings are shown, the answers' forms, and which rows
// a former report shows done.
#include "QtPrinters.h"
#include "tray/Answers.h"
#include "tray/Apply.h"
#include "tray/CsvBatch.h"
#include "tray/Shown.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

TEST(CsvBatch, ReadsRowsAndReportsEveryProblemAtOnce) {
    struct Case {
        const char* name;
        QString text;
        int rows;
        QStringList errors;
        QStringList conflicts = {};
    };
    const QString header = "serial,ip,mask,gateway,dhcp\n";
    const std::vector<Case> cases = {
        {"two rows, empty cells", header + "1001,10.0.0.5,,,off\n1002,,255.255.0.0,,\n", 2, {}},
        {"columns in another order, CRLF, blank line",
         "dhcp,serial,gateway,mask,ip\r\n\r\non,1001,10.0.0.1,255.0.0.0,10.0.0.5\r\n",
         1,
         {}},
        {"a byte-order mark, as spreadsheets write it",
         QChar(0xFEFF) + header + "1001,10.0.0.5,,,\n",
         1,
         {}},
        {"a quoted address with commas", header + "1001,\"10,0,0,5\",,,\n", 1, {}},
        {"only the columns that change", "serial,ip\n1001,10.0.0.5\n1002,10.0.0.6\n", 2, {}},
        {"serial alone, header in capitals", "Serial\n1001\n", 1, {}},
        {"header only", header, 0, {}},
        {"empty file",
         "",
         0,
         {"line 1: the file is empty: a plan begins with a header naming its columns, such as "
          "serial,ip,mask,gateway,dhcp"}},
        {"no serial column, an unknown one, one twice",
         "ip,note,mask,ip\n1001,,,\n",
         0,
         {"line 1: column \"note\" is unknown (the columns are serial, ip, mask, gateway, dhcp)",
          "line 1: column \"ip\" is named twice",
          "line 1: the header names no column serial (the columns are serial, ip, mask, "
          "gateway, dhcp; only serial is needed)"}},
        {"every bad row, each once",
         header + "1001,10.0.0.5,,,\n1002,10.0.0.300,,,\n1003,,,,yes\n,10.0.0.7,,,\n"
                  "1005,10.0.0.8\n1006,\"10.0.0.9,,,\n1007,a,b,c,d\n",
         0,
         {"line 3: ip \"10.0.0.300\" is not an address (four numbers from 0 to 255 without leading "
          "zeros, separated by dots)",
          "line 4: dhcp \"yes\" is neither on nor off", "line 5: serial is empty",
          "line 6: 2 fields where the header has 5", "line 7: a quote is not closed",
          "line 8: ip \"a\" is not an address (four numbers from 0 to 255 without leading zeros, "
          "separated by dots)",
          "line 8: mask \"b\" is not an address (four numbers from 0 to 255 without leading zeros, "
          "separated by dots)",
          "line 8: gateway \"c\" is not an address (four numbers from 0 to 255 without leading "
          "zeros, separated by dots)",
          "line 8: dhcp \"d\" is neither on nor off"}},
        {"a leading zero",
         header + "1001,,255.255.255.00,,\n",
         0,
         {"line 2: mask \"255.255.255.00\" is not an address (four numbers from 0 to 255 "
          "without leading zeros, separated by dots)"}},
        {"rows that do not fit together or with their subnet",
         header + "1001,10.0.0.5,255.255.255.0,10.0.0.1,\n1001,10.0.0.6,,,\n"
                  "1003,10.0.0.99,,,\n1004,192.168.1.10,255.0.255.0,,\n"
                  "1005,192.168.1.10,255.255.255.0,192.168.2.1,\n"
                  "1006,192.168.1.0,255.255.255.0,,\n1007,192.168.1.255,255.255.255.0,,\n",
         7,
         {},
         {"line 3: serial \"1001\" is on line 2 too",
          "line 5: mask \"255.0.255.0\" is not a contiguous run of ones, as a subnet mask must "
          "be (such as 255.255.255.0)",
          "line 6: ip \"192.168.1.10\" is on line 5 too",
          "line 6: gateway \"192.168.2.1\" is outside the subnet 192.168.1.0/24 of the IP "
          "address and mask",
          "line 7: ip \"192.168.1.0\" is the network address of the subnet 192.168.1.0/24, "
          "which no device may have",
          "line 8: ip \"192.168.1.255\" is the broadcast address of the subnet 192.168.1.0/24, "
          "which no device may have"}},
        {"the same IP written with commas",
         header + "1001,10.0.0.5,,,\n1002,\"10,0,0,5\",,,\n",
         2,
         {},
         {"line 3: ip \"10,0,0,5\" is on line 2 too"}},
    };
    for (const Case& c : cases) {
        const tray::Batch batch = tray::parseBatch(c.text);
        EXPECT_EQ(batch.errors, c.errors) << c.name;
        EXPECT_EQ(batch.conflicts, c.conflicts) << c.name;
        EXPECT_EQ(static_cast<int>(batch.rows.size()), c.rows) << c.name;
    }
    const tray::Batch batch = tray::parseBatch(header + "1001,10.0.0.5,,10.0.0.1,ON\n");
    ASSERT_EQ(batch.rows.size(), 1u);
    EXPECT_EQ(batch.rows[0].line, 2);
    EXPECT_EQ(batch.rows[0].changes.ip, "10.0.0.5");
    EXPECT_EQ(batch.rows[0].changes.mask, "");
    EXPECT_EQ(batch.rows[0].changes.gateway, "10.0.0.1");
    EXPECT_EQ(batch.rows[0].changes.dhcpEnabled, true);
}

TEST(CsvBatch, EveryProblemIsToldOnceInLineOrder) {
    const QString header = "serial,ip,mask,gateway,dhcp\n";
    const QString rule = "(four numbers from 0 to 255 without leading zeros, separated by dots)";
    const QString longCell = QString(100000, '7');
    struct Case {
        const char* name;
        QString text;
        QStringList problems;
    };
    const std::vector<Case> cases = {
        {"a bad row whose IP a later row repeats",
         header + "1001,10.0.0.5,,,yes\n1002,10.0.0.5,,,\n",
         {"line 2: dhcp \"yes\" is neither on nor off",
          "line 3: ip \"10.0.0.5\" is on line 2 too"}},
        {"a bad row whose serial a later row repeats",
         header + "1001,10.0.0.300,,,\n1001,10.0.0.6,,,\n",
         {"line 2: ip \"10.0.0.300\" is not an address " + rule,
          "line 3: serial \"1001\" is on line 2 too"}},
        {"a conflict before an error",
         header + "1001,192.168.1.0,255.255.255.0,,\n1002,x,,,\n",
         {"line 2: ip \"192.168.1.0\" is the network address of the subnet 192.168.1.0/24, "
          "which no device may have",
          "line 3: ip \"x\" is not an address " + rule}},
        {"a field far too long",
         header + "1001," + longCell + ",,,\n",
         {"line 2: ip \"" + QString(tray::kMaxQuotedField, '7') + "...\" is not an address " +
          rule}},
        {"a column named two thousand times",
         "serial" + QString(",serial").repeated(1999) + "\n1001" + QString(",1001").repeated(1999) +
             "\n",
         {"line 1: column \"serial\" is named twice"}},
        {"control bytes in a field",
         header + "1001,,,,\x1b[2J\n",
         {"line 2: dhcp \"\\x1B[2J\" is neither on nor off"}},
        // Found by fuzz_plan: the header's problems were told as line 1's
        // wherever it stood, after the problems of the lines above it.
        {"a header below a blank line",
         "\n\nserial,note\n1001,x\n",
         {"line 3: column \"note\" is unknown (the columns are serial, ip, mask, gateway, "
          "dhcp)"}},
        {"a header whose quote is left open",
         "serial,\"ip\n1001,10.0.0.5\nnote,serial\n",
         {"line 1: a quote is not closed"}},
    };
    for (const Case& c : cases) {
        const tray::Batch batch = tray::parseBatch(c.text);
        EXPECT_EQ(batch.problems, c.problems) << c.name;
        EXPECT_EQ(batch.errors.size() + batch.conflicts.size(), batch.problems.size()) << c.name;
        EXPECT_EQ(batch.unlisted, 0) << c.name;
    }
}

TEST(CsvBatch, ABigOrBinaryFileIsToldInFewLines) {
    QString many = "serial,ip\n";
    for (int i = 0; i < 200; ++i) {
        many += QString("%1,nowhere\n").arg(i);
    }
    const tray::Batch bad = tray::parseBatch(many);
    EXPECT_EQ(bad.errors.size(), tray::kMaxListedProblems);
    EXPECT_EQ(bad.unlisted, 200 - tray::kMaxListedProblems);

    QString tooMany = "serial\n";
    for (int i = 0; i <= tray::kMaxPlanRows; ++i) {
        tooMany += QString::number(i) + '\n';
    }
    const tray::Batch big = tray::parseBatch(tooMany);
    EXPECT_EQ(big.errors, QStringList({QString("line %1: the plan has more than %2 rows; a plan "
                                               "holds one row per attached bridge: split it")
                                           .arg(tray::kMaxPlanRows + 2)
                                           .arg(tray::kMaxPlanRows)}));
    EXPECT_TRUE(big.rows.empty());

    struct Case {
        QByteArray bytes;
        std::optional<QString> text;
        QString error;
    };
    const std::vector<Case> cases = {
        {"serial\n1001\n", QString("serial\n1001\n"), ""},
        {"\xef\xbb\xbfserial\n", QString("serial\n"), ""},
        {QByteArray("\x7f"
                    "ELF\x02\x01\x00\x00",
                    8),
         std::nullopt,
         "holds a NUL byte at offset 6: it is no text file; a plan is a CSV file saved as UTF-8"},
        {"serial\n10\xe9\n", std::nullopt,
         "is not UTF-8 text; save the plan as a CSV file in UTF-8"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_EQ(tray::planText(c.bytes, error), c.text) << c.bytes.toStdString();
        EXPECT_EQ(error, c.error) << c.bytes.toStdString();
    }
}

TEST(CsvBatch, CellsAreQuotedOnlyWhenTheyMustBe) {
    struct Case {
        QString value, cell;
    };
    const std::vector<Case> cases = {
        {"10.0.0.5", "10.0.0.5"},
        {"a,b", "\"a,b\""},
        {"say \"x\"", "\"say \"\"x\"\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tray::csvCell(c.value), c.cell);
        // What inventory writes, apply reads back as it was.
        const tray::Batch batch = tray::parseBatch("serial\n" + tray::csvCell(c.value) + "\n");
        ASSERT_EQ(batch.rows.size(), 1u) << c.value.toStdString();
        EXPECT_EQ(batch.rows[0].serial, c.value);
    }
}

TEST(Output, ADevicesTextIsPrintedAsPlainText) {
    struct Case {
        QString text;
        QString printed;
        QString json;
    };
    const std::vector<Case> cases = {
        {"00:1A:2B", "00:1A:2B", "{\"mac\":\"00:1A:2B\"}\n"},
        // An escape sequence would reach the terminal; a byte 0xE9 arrives
        // as U+FFE9, and bytes that are no UTF-8 stay escaped text in JSON.
        {QString::fromUtf16(u"\x1b[2Jgone\r\n"), "\\x1B[2Jgone\\x0D\\x0A",
         "{\"mac\":\"\\\\x1B[2Jgone\\\\x0D\\\\x0A\"}\n"},
        {QString::fromUtf16(u"caf\xFFE9\xFF80"), "caf\\xE9\\x80",
         "{\"mac\":\"caf\\\\xE9\\\\x80\"}\n"},
        {"say \"hi\"", "say \"hi\"", "{\"mac\":\"say \\\"hi\\\"\"}\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tray::printable(c.text), c.printed);
        protocol::ResponseFields fields;
        fields.mac = c.text;
        QJsonObject object = tray::settingsObject(fields);
        for (const char* key : {"ip", "mask", "gateway", "dhcp"}) {
            object.remove(QLatin1String(key));
        }
        const QString line = tray::jsonLine(object);
        EXPECT_EQ(line, c.json);
        EXPECT_FALSE(QJsonDocument::fromJson(line.toUtf8()).isNull());
    }
}

TEST(Output, SettingsShowAddressesWithDotsAndDhcpAsOnOff) {
    protocol::ResponseFields fields;
    fields.ip = "10,0,0,20";
    fields.mac = "00:1A:2B:3C:4D:5F";
    fields.mask = "not,an,address";
    fields.dhcpEnabled = true;
    EXPECT_EQ(tray::settingsText(fields),
              "ip 10.0.0.20\nmac 00:1A:2B:3C:4D:5F\nmask not,an,address\ndhcp on\n");
    EXPECT_EQ(
        tray::jsonLine(tray::settingsObject(fields)),
        "{\"dhcp\":\"on\",\"gateway\":null,\"ip\":\"10.0.0.20\",\"mac\":\"00:1A:2B:3C:4D:5F\","
        "\"mask\":\"not,an,address\"}\n");
}

// Each line as the device's answer arrives; what the command line takes
// from them, and what it keeps as unreadable.
TEST(Answers, AValueCountsOnlyInItsSettingsForm) {
    struct Case {
        const char* name;
        QString line;
        // The settings taken, as settingsObject shows them.
        QString json;
    };
    const QString full = "\"mac\":null,\"mask\":null";
    const std::vector<Case> cases = {
        {"an address", "U2XK1NWP1=192,168,0,10",
         "{\"dhcp\":null,\"gateway\":null,\"ip\":\"192.168.0.10\"," + full + "}"},
        {"an address cut short", "U2XK1NWP1=192,168",
         "{\"dhcp\":null,\"gateway\":null,\"ip\":null," + full +
             ",\"unreadable\":{\"ip\":\"192,168\"}}"},
        {"a glued line: ip, mac and mask at once",
         "U2XK1NWP1=192,168U2XK1NWP2=02:1a:c4U2XK1NWP3=255,255",
         "{\"dhcp\":null,\"gateway\":null,\"ip\":null,\"mac\":null,\"mask\":null,"
         "\"unreadable\":{\"ip\":\"192,168U2XK1NWP2=02:1a:c4U2XK1NWP3=255,255\","
         "\"mac\":\"192,168U2XK1NWP2=02:1A:C4U2XK1NWP3=255,255\","
         "\"mask\":\"192,168U2XK1NWP2=02:1A:C4U2XK1NWP3=255,255\"}}"},
        {"bytes 0x80 to 0xFF in a mask", QString::fromUtf16(u"U2XK1NWP3=255,2\xFFB5\xFF80,0"),
         "{\"dhcp\":null,\"gateway\":null,\"ip\":null,\"mac\":null,\"mask\":null,"
         "\"unreadable\":{\"mask\":\"255,2\\\\xB5\\\\x80,0\"}}"},
        {"a MAC", "U2XK1NWP2=00:1a:2b:3c:4d:5e",
         "{\"dhcp\":null,\"gateway\":null,\"ip\":null,\"mac\":\"00:1A:2B:3C:4D:5E\",\"mask\":"
         "null}"},
        {"a MAC of five pairs", "U2XK1NWP2=00:1a:2b:3c:4d",
         "{\"dhcp\":null,\"gateway\":null,\"ip\":null,\"mac\":null,\"mask\":null,"
         "\"unreadable\":{\"mac\":\"00:1A:2B:3C:4D\"}}"},
        {"DHCP on", "U2XK1NWP5=1", "{\"dhcp\":\"on\",\"gateway\":null,\"ip\":null," + full + "}"},
        {"DHCP off", "U2XK1NWP5=0", "{\"dhcp\":\"off\",\"gateway\":null,\"ip\":null," + full + "}"},
        {"an empty DHCP answer is not off", "U2XK1NWP5=",
         "{\"dhcp\":null,\"gateway\":null,\"ip\":null," + full +
             ",\"unreadable\":{\"dhcp\":\"\"}}"},
        {"a DHCP answer of two digits", "U2XK1NWP5=10",
         "{\"dhcp\":null,\"gateway\":null,\"ip\":null," + full +
             ",\"unreadable\":{\"dhcp\":\"10\"}}"},
        {"a long line is kept bounded", "U2XK1NWP4=" + QString(300, 'x'),
         "{\"dhcp\":null,\"gateway\":null,\"ip\":null," + full + ",\"unreadable\":{\"gateway\":\"" +
             QString(tray::kMaxKeptAnswer, 'x') + "...\"}}"},
    };
    for (const Case& c : cases) {
        tray::RawAnswers answers;
        answers.feedLine(c.line);
        tray::Unreadable unreadable;
        const protocol::ResponseFields taken = answers.taken(unreadable);
        EXPECT_EQ(tray::jsonLine(tray::settingsObject(taken, unreadable)), c.json + "\n") << c.name;
    }
}

// Which rows of a plan a former report shows done, by row: serial, line
// and planned values.
TEST(Resume, ARowIsDoneOnlyWhenNoLaterRowOfItsSerialFailed) {
    const auto row = [](int line, const char* serial, const char* ip) {
        tray::BatchRow r;
        r.line = line;
        r.serial = serial;
        r.changes.ip = ip;
        return r;
    };
    const auto reported = [&](int line, const char* serial, const char* ip, const char* result) {
        QJsonObject object = tray::reportObject(row(line, serial, ip), {});
        object.insert("result", result);
        return tray::jsonLine(object);
    };
    // The plan sent with --force: 1001 twice, .50 then .60; and 1002.
    const std::vector<tray::BatchRow> plan = {
        row(2, "1001", "10.0.0.50"), row(3, "1001", "10.0.0.60"), row(4, "1002", "10.0.0.70")};
    struct Case {
        const char* name;
        QString former;
        QString done; // a letter per plan row: d done, r runs again
    };
    const std::vector<Case> cases = {
        {"both rows of 1001 ok: neither runs again",
         reported(3, "1001", "10.0.0.60", "ok") + reported(2, "1001", "10.0.0.50", "ok") +
             reported(4, "1002", "10.0.0.70", "ok"),
         "ddd"},
        {"the later row failed: the earlier one runs again too",
         reported(2, "1001", "10.0.0.50", "ok") +
             reported(3, "1001", "10.0.0.60", "failed midway") +
             reported(4, "1002", "10.0.0.70", "ok"),
         "rrd"},
        {"the earlier row failed: the later one runs again after it",
         reported(2, "1001", "10.0.0.50", "no answer") + reported(3, "1001", "10.0.0.60", "ok") +
             reported(4, "1002", "10.0.0.70", "unconfirmed"),
         "rrr"},
        {"a row planned otherwise before",
         reported(2, "1001", "10.0.0.50", "ok") + reported(3, "1001", "10.0.0.61", "ok"), "drr"},
        {"a resumed report: the newer line of a row counts",
         reported(2, "1001", "10.0.0.50", "ok") + reported(3, "1001", "10.0.0.60", "differs") +
             reported(3, "1001", "10.0.0.60", "ok"),
         "ddr"},
    };
    for (const Case& c : cases) {
        const std::vector<std::optional<QJsonObject>> done =
            tray::rowsDone(tray::readFormerReport(c.former.toUtf8()), plan);
        QString shown;
        for (const auto& line : done) {
            shown += line ? 'd' : 'r';
        }
        EXPECT_EQ(shown, c.done) << c.name;
    }
}

TEST(Resume, ARowThatRunsAgainSaysWhatTheFormerRunSent) {
    tray::BatchRow row;
    row.line = 2;
    row.serial = "1001";
    row.changes.dhcpEnabled = false;
    tray::Outcome outcome;
    outcome.result = tray::Result::FailedMidway;
    outcome.sent = {"U2XK1DRI=1", "U2XK1NWP5?", "U2XK1NWP5=0"};
    outcome.unconfirmed = {"U2XK1NWP5=0"};
    const tray::FormerReport former =
        tray::readFormerReport(tray::jsonLine(tray::reportObject(row, outcome)).toUtf8());
    EXPECT_EQ(tray::sentBefore(former, row),
              "1001 line 2: the former run sent U2XK1NWP5=0 (U2XK1NWP5=0 without a verdict: it "
              "may have reached the device); the row runs again and sends its settings again");
    // Found by fuzz_resume: a report from elsewhere was echoed back whole,
    // control bytes and all.
    outcome.sent = {"U2XK1NWP1=\x1b]0;owned\x07", "U2XK1NWP2=" + QString(100000, 'x')};
    for (int i = 0; i < 40; ++i) {
        outcome.sent.append("U2XK1NWP5=1");
    }
    outcome.unconfirmed = {};
    const QString told = tray::sentBefore(
        tray::readFormerReport(tray::jsonLine(tray::reportObject(row, outcome)).toUtf8()), row);
    EXPECT_TRUE(told.startsWith("1001 line 2: the former run sent U2XK1NWP1=\\x1B]0;owned\\x07, "
                                "U2XK1NWP2=xxx"))
        << told.toStdString();
    EXPECT_TRUE(told.contains(QString(tray::kMaxQuotedField - 10, 'x') + "..., U2XK1NWP5=1"))
        << told.toStdString();
    EXPECT_TRUE(told.contains(", and 26 more; the row runs again")) << told.toStdString();
    EXPECT_LT(told.size(), 500);
    outcome.sent = {"U2XK1DRI=1"};
    outcome.unconfirmed = {};
    EXPECT_EQ(
        tray::sentBefore(
            tray::readFormerReport(tray::jsonLine(tray::reportObject(row, outcome)).toUtf8()), row),
        "");
}

} // namespace
