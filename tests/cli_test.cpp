// tamsel-cli as a script meets it: what it prints on stdout and stderr, and
// its exit code, on the emulated bench of --demo.
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// The result of one finished command. The -1 also stands for a run ended by a signal (see RunAll),
// so it cannot pass for one of the exit codes the tests expect.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class CliTest : public ::testing::Test {
protected:
    // TAMSEL_CLI is a macro set by the build: the path of the program under test.
    static QString Program() { return QString::fromLocal8Bit(TAMSEL_CLI); }

    // Starts every command at once: each waits out the device's pacing.
    // The commands named in toFull write their standard output to fullOutput.
    std::vector<CliRun> RunAll(const std::vector<QStringList>& commands,
                               const QString& fullOutput = {}, const QStringList& toFull = {}) {
        // Kept in the order of the commands, so that runs[i] belongs to commands[i]. The pointers
        // are needed because a QProcess can be neither copied nor moved, which a growing vector
        // would require.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const QStringList& arguments : commands) {
            auto process = std::make_unique<QProcess>();
            // Relative names such as rows.csv are then looked up in the test's own directory, and
            // the messages show the bare name the tests compare with.
            process->setWorkingDirectory(dir.path());
            // A command is recognised by its arguments joined with single spaces. The caller must
            // build toFull the same way, and two commands with the same joined text would both be
            // redirected.
            if (!fullOutput.isEmpty() && toFull.contains(arguments.join(' '))) {
                // This has to be set before start(). The output then bypasses the pipe, so the
                // run's out comes back empty.
                process->setStandardOutputFile(fullOutput);
            }
            process->start(Program(), arguments);
            processes.push_back(std::move(process));
        }
        std::vector<CliRun> runs;
        for (auto& process : processes) {
            // The waits come one after another, but the processes run side by side, so the total
            // is about that of the slowest. A program that does not start, or is still running
            // after 30 seconds, fails here under its command line, and the other runs are still
            // collected.
            EXPECT_TRUE(process->waitForFinished(30000))
                << process->arguments().join(' ').toStdString();
            // An exit code means something only after a normal exit; after a crash it is replaced
            // by -1.
            runs.push_back(
                {process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                 QString::fromLocal8Bit(process->readAllStandardOutput()),
                 QString::fromLocal8Bit(process->readAllStandardError())});
        }
        return runs;
    }

    // A failed ASSERT leaves this helper but not the test that called it, so a caller that depends
    // on the file has to look at HasFailure() itself. The text is written with its full length, so
    // a NUL inside it reaches the file.
    void WriteFile(const QString& name, const QString& text) {
        QFile file(dir.filePath(name));
        // WriteOnly empties an existing file, so a test can write the same plan name twice and the
        // second text replaces the first.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // Each test has a fixture of its own and so a fresh directory, removed with its contents at
    // the end. Reports with the same name in different tests do not meet.
    QTemporaryDir dir;
};

TEST_F(CliTest, EachCommandPrintsItsDataAndExitsWithItsCode) {
    WriteFile("rows.csv", "serial,ip,mask,gateway,dhcp\n"
                          "1001,10.0.0.5,,,off\n"
                          "1003,,255.255.0.0,,\n"
                          "1009,10.0.0.9,,,\n");
    WriteFile("bad.csv",
              "serial,ip,mask,gateway,dhcp\n1001,10.0.0.5,,,\n1002,hello,,,\n1003,10.0.0.6\n");
    WriteFile("clash.csv", "serial,ip\n1001,10.0.0.5\n1001,10.0.0.5\n");
    WriteFile("empty.csv", "");
    WriteFile("binary.csv", QString::fromLatin1("\x7f"
                                                "ELF\0\x01",
                                                6));
    // A million rows, as a runaway script would write them.
    {
        QFile huge(dir.filePath("huge.csv"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        huge.write("serial,ip\n");
        for (int i = 0; i < 1000000; ++i) {
            huge.write(QByteArray::number(i) + ",10.0.0.5\n");
        }
    }
    struct Case {
        QStringList arguments;
        int exitCode;
        QString out;
        QString err;
    };
    const QString prefix = "tamsel-cli: ";
    const std::vector<Case> cases = {
        {{"--demo", "list"},
         0,
         "1001\tXKV 100\t/dev/hidraw-sim0\n1002\tXKV 100\t/dev/hidraw-sim1\n",
         ""},
        {{"--demo", "list", "--json"},
         0,
         "{\"path\":\"/dev/hidraw-sim0\",\"product\":\"XKV 100\",\"serial\":\"1001\"}\n"
         "{\"path\":\"/dev/hidraw-sim1\",\"product\":\"XKV 100\",\"serial\":\"1002\"}\n",
         ""},
        {{"--demo", "get", "1002"},
         0,
         "ip 10.0.0.20\nmac 00:1A:2B:3C:4D:5F\nmask 255.0.0.0\ngateway 10.0.0.1\ndhcp on\n",
         ""},
        {{"--demo", "get", "1001", "--json"},
         0,
         "{\"dhcp\":\"off\",\"gateway\":\"192.168.0.1\",\"ip\":\"192.168.0.10\","
         "\"mac\":\"00:1A:2B:3C:4D:5E\",\"mask\":\"255.255.255.0\",\"serial\":\"1001\"}\n",
         ""},
        {{"--demo", "get", "9999"},
         69,
         "",
         prefix + "connecting to 9999: no bridge with that serial number is attached; check "
                  "the cable and 'tamsel-cli list'\n"},
        {{"--demo", "set", "1001", "--ip", "10.9.8.7", "--gateway", "10.9.8.1", "--dhcp", "on"},
         0,
         "dhcp off -> on\nip 192.168.0.10 -> 10.9.8.7\ngateway 192.168.0.1 -> 10.9.8.1\n",
         ""},
        // The device's own gateway would be outside the new subnet.
        {{"--demo", "set", "1001", "--ip", "10.9.8.7"},
         65,
         "",
         prefix + "checking 1001 against the settings it holds: gateway 192.168.0.1 (the "
                  "device's own) is outside the subnet 10.9.8.0/24 of the IP address and mask; "
                  "no setting was sent: name the other settings too, or give --force to send "
                  "them as they are\n"},
        {{"--demo", "set", "1001", "--ip", "10.9.8.7", "--force"},
         0,
         "ip 192.168.0.10 -> 10.9.8.7\n",
         ""},
        {{"--demo", "set", "1001", "--mask", "255.0.0.0", "--gateway", "10,0,0,1", "--dry-run"},
         0,
         "U2XK1NWP3=255,0,0,0\nU2XK1NWP4=10,0,0,1\n",
         ""},
        // Only what changes is listed: the device has DHCP off already.
        {{"--demo", "set", "1001", "--dhcp", "off", "--ip", "192.168.0.12"},
         0,
         "ip 192.168.0.10 -> 192.168.0.12\n",
         ""},
        {{"--demo", "set", "1001", "--ip", "10.0.0.5", "--mask", "255.0.255.0", "--gateway",
          "10.1.0.1"},
         65,
         "",
         prefix +
             "--mask 255.0.255.0 is not a contiguous run of ones, as a subnet mask must be "
             "(such as 255.255.255.0)\n" +
             prefix + "nothing was sent; --force sends the values all the same\n"},
        {{"--demo", "set", "1001", "--ip", "10.0.0.5", "--mask", "255.255.255.0", "--gateway",
          "10.0.1.1", "--dry-run"},
         65,
         "",
         prefix +
             "--gateway 10.0.1.1 is outside the subnet 10.0.0.0/24 of the IP address and "
             "mask\n" +
             prefix + "nothing was sent; --force sends the values all the same\n"},
        {{"--demo", "set", "1001", "--ip", "10.0.0.255", "--mask", "255.255.255.0", "--force",
          "--dry-run"},
         0,
         "U2XK1NWP1=10,0,0,255\nU2XK1NWP3=255,255,255,0\n",
         ""},
        {{"--demo", "get", "1002", "--json"}, 74, "", "FULL"},
        {{"--demo", "inventory"},
         0,
         "serial,ip,mask,gateway,dhcp\n1001,192.168.0.10,255.255.255.0,192.168.0.1,off\n"
         "1002,10.0.0.20,255.0.0.0,10.0.0.1,on\n",
         ""},
        {{"--demo", "set", "1001", "--ip", "300.1.2.3"},
         65,
         "",
         prefix + "--ip \"300.1.2.3\" is not an address: give four numbers from 0 to 255 "
                  "without leading zeros, separated by dots, for example 192.168.0.10; "
                  "nothing was sent\n"},
        {{"--demo", "set", "1001", "--ip", "010.0.0.5"},
         65,
         "",
         prefix + "--ip \"010.0.0.5\" is not an address: give four numbers from 0 to 255 "
                  "without leading zeros, separated by dots, for example 192.168.0.10; "
                  "nothing was sent\n"},
        {{"--demo", "set", "1001", "--dhcp", "maybe"},
         65,
         "",
         prefix + "--dhcp \"maybe\" is neither on nor off; nothing was sent\n"},
        // A --demo bench lives for one call: send shows what its device answered.
        {{"--demo", "send", "1001", "U2XK1NWP1?"}, 0, "U2XK1NWP1=192,168,0,10\n", ""},
        {{"--demo", "send", "1001", "12 3G", "--hex"},
         65,
         "",
         prefix + "\"12 3G\" is not hex bytes (bytes of one or two digits 0-9, A-F, or runs "
                  "of pairs, separated by spaces or commas); nothing was sent\n"},
        {{"--demo", "monitor", "1001", "--duration", "0.2"}, 0, "", ""},
        // The monitor reads from the moment the bridge is open.
        {{"--demo-stream", "monitor", "1001", "--duration", "0.5"}, 0, "STREAMED", ""},
        {{"--demo", "frob"}, 64, "", prefix + "unknown command 'frob'; see 'tamsel-cli --help'\n"},
        // Once the command is known, a wrong line sends to its own help, once.
        {{"--demo", "get", "1001", "--bogus"},
         64,
         "",
         prefix + "'--bogus' is not an option of 'get'; see 'tamsel-cli get --help'\n"},
        {{"--demo", "get"},
         64,
         "",
         prefix + "'get' takes SERIAL [--json] [--timeout S]; see 'tamsel-cli get --help'\n"},
        {{"--demo", "apply", "missing.csv"},
         66,
         "",
         prefix + "reading missing.csv: No such file or directory; check the file name; nothing "
                  "was sent\n"},
        {{"--demo", "apply", "bad.csv"},
         65,
         "",
         prefix +
             "bad.csv line 3: ip \"hello\" is not an address (four numbers from 0 to 255 "
             "without leading zeros, separated by dots)\n" +
             prefix + "bad.csv line 4: 2 fields where the header has 5\n" + prefix +
             "bad.csv: nothing was sent; mend the rows named above\n"},
        {{"--demo", "apply", "empty.csv"},
         65,
         "",
         prefix + "empty.csv is empty: a plan begins with a header naming its columns, such as "
                  "serial,ip,mask,gateway,dhcp (see 'tamsel-cli inventory'); nothing was sent\n"},
        {{"--demo", "apply", "binary.csv"},
         65,
         "",
         prefix + "binary.csv holds a NUL byte at offset 4: it is no text file; a plan is a CSV "
                  "file saved as UTF-8; nothing was sent\n"},
        {{"--demo", "apply", "huge.csv"},
         65,
         "",
         prefix + "huge.csv is larger than 1024 KiB: a plan holds one short row per attached "
                  "bridge; check that this is the plan; nothing was sent\n"},
        {{"--demo", "apply", "clash.csv", "--report", "clash.jsonl"},
         65,
         "",
         prefix + "clash.csv line 3: serial \"1001\" is on line 2 too\n" + prefix +
             "clash.csv line 3: ip \"10.0.0.5\" is on line 2 too\n" + prefix +
             "clash.csv: nothing was sent; mend the rows named above, or give --force to send "
             "them as they are\n"},
        // A report given to --resume comes from elsewhere; this one never ends.
        {{"--demo", "apply", "rows.csv", "--resume", "/dev/zero"},
         65,
         "",
         prefix + "reading the report /dev/zero: it is larger than 64 MiB, far beyond a report "
                  "of any plan; check that this is the report; nothing was sent\n"},
        {{"--demo", "apply", "rows.csv", "--report", "/dev/full"},
         74,
         "",
         prefix + "writing the report /dev/full: No space left on device; free some space or "
                  "choose another file; nothing was sent\n"},
    };
    std::vector<QStringList> commands;
    QStringList toFull;
    for (const Case& c : cases) {
        commands.push_back(c.arguments);
        if (c.err == "FULL") {
            toFull.append(c.arguments.join(' '));
        }
    }
    // "FULL": standard output goes to /dev/full.
    const std::vector<CliRun> runs = RunAll(commands, "/dev/full", toFull);
    ASSERT_FALSE(HasFailure());
    // Nothing may have reached the bench's devices of a refused run: the
    // report of a refused plan is never made.
    EXPECT_FALSE(QFile::exists(dir.filePath("clash.jsonl")));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = cases[i].arguments.join(' ').toStdString();
        EXPECT_EQ(runs[i].exitCode, cases[i].exitCode) << name;
        if (cases[i].out == "STREAMED") {
            // Whole numbered lines, one after another, from where it began.
            // The first line may have begun before the bridge was opened.
            QStringList lines = runs[i].out.split('\n', Qt::SkipEmptyParts).mid(1);
            ASSERT_GE(lines.size(), 10) << name;
            const uint first = lines[0].section(' ', 2).toUInt();
            for (int n = 0; n + 1 < lines.size(); ++n) {
                EXPECT_EQ(lines[n], QString("XKV stream %1").arg(first + n, 8, 10, QChar('0')))
                    << name;
            }
        } else {
            EXPECT_EQ(runs[i].out, cases[i].out) << name;
        }
        if (cases[i].err == "FULL") {
            EXPECT_EQ(runs[i].err, prefix + "writing to standard output: No space left on device; "
                                            "what was printed is not whole: check the disk space "
                                            "or the pipe, then run again\n");
        } else {
            EXPECT_EQ(runs[i].err, cases[i].err) << name;
        }
    }
}

TEST_F(CliTest, DoctorChecksTheDemoBenchAndNamesAnUnknownSerial) {
    // Three runs: the whole bench, a serial number that is not on it, and the JSON form.
    const std::vector<CliRun> runs = RunAll(
        {{"--demo", "doctor"}, {"--demo", "doctor", "9999"}, {"--demo", "doctor", "--json"}});
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].out.toStdString() << runs[0].err.toStdString();
    const QStringList lines = runs[0].out.split('\n', Qt::SkipEmptyParts);
    // Twenty checks and the summary. A check added to or taken from doctor changes this number,
    // the 20 below and the summary text.
    ASSERT_EQ(lines.size(), 21) << runs[0].out.toStdString();
    for (const QString& line : lines.mid(0, 20)) {
        // The start of a serial number, 1001 or 1002, follows the result. "ok" is padded with
        // three spaces to line up with "fail " in the other run.
        EXPECT_TRUE(line.startsWith("ok   100")) << line.toStdString();
    }
    EXPECT_EQ(lines.last(), "20 ok, 0 warn, 0 fail");

    // The same code as get gives for an unknown serial number, but here the finding is part of the
    // data and goes to standard output.
    EXPECT_EQ(runs[1].exitCode, 69);
    EXPECT_EQ(runs[1].out, "fail found: no bridge has the serial number \"9999\"; attached: "
                           "\"1001\", \"1002\"; check the serial number, or leave it out to "
                           "check every bridge\n0 ok, 0 warn, 1 fail\n");

    EXPECT_EQ(runs[2].exitCode, 0);
    // This JSON is spread over several lines, unlike that of list and get, which is one object to
    // a line. The search text below relies on it too, with its space after the colon.
    EXPECT_TRUE(runs[2].out.startsWith("{\n")) << runs[2].out.toStdString();
    EXPECT_TRUE(runs[2].out.contains("\"program\": \"1.2.0\"")) << runs[2].out.toStdString();
    EXPECT_EQ(runs[2].err, "");
}

TEST_F(CliTest, CtrlCEndsTheMonitorCleanly) {
    // Not run through RunAll, which waits for a command to end by itself: without --duration this
    // monitor goes on until it gets the signal.
    QProcess monitor;
    monitor.start(Program(), {"--demo-stream", "monitor", "1001", "--hex"});
    // Its first dump shows that the loop is running; a fixed wait would not
    // on a loaded machine.
    ASSERT_TRUE(monitor.waitForReadyRead(10000));
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    // If the signal were ignored, the test would fail here after 5 seconds, and the destructor of
    // QProcess would kill the monitor.
    ASSERT_TRUE(monitor.waitForFinished(5000));
    // SIGINT left to its default action would end the process by signal, which Qt reports as
    // CrashExit. NormalExit shows that the program caught it and returned.
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0);
    EXPECT_EQ(monitor.readAllStandardError(), "");
}

// The report's lines as objects, by serial number; the run's first line
// under "".
QMap<QString, QJsonObject> ReportLines(const QString& path) {
    // A QMap keeps its keys sorted, with "" before the serial numbers; the tests compare keys()
    // with a list in that order.
    QMap<QString, QJsonObject> lines;
    QFile report(path);
    EXPECT_TRUE(report.open(QIODevice::ReadOnly)) << path.toStdString();
    for (const QByteArray& line : report.readAll().split('\n')) {
        // The newline at the end of the report leaves an empty piece after the split.
        if (line.isEmpty()) {
            continue;
        }
        // A line cut off in the middle does not parse, so the document is no object and the
        // expectation below fails with the line's text.
        const QJsonDocument document = QJsonDocument::fromJson(line);
        EXPECT_TRUE(document.isObject()) << line.toStdString();
        // A line without a serial number gives an empty string and so lands under "". A second
        // line with the same serial number replaces the first.
        lines.insert(document.object().value("serial").toString(), document.object());
    }
    return lines;
}

TEST_F(CliTest, ApplyWorksEveryRowAndExitsWithTheWorst) {
    // The bench of three has 1001 and 1003 but not 1009. An empty field means that the plan leaves
    // that setting alone.
    WriteFile("rows.csv", "serial,ip,mask,gateway,dhcp\n"
                          "1001,192.168.0.5,,,off\n"
                          "1003,,255.255.0.0,,\n"
                          "1009,10.0.0.9,,,\n");
    const CliRun run =
        RunAll({{"--demo-bridges", "3", "apply", "rows.csv", "--report", "r.jsonl"}})[0];
    // Two rows end well and one with 69: a single failed row decides the exit code.
    EXPECT_EQ(run.exitCode, 69);
    QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    // The summary is taken off before sorting, so that only the rows' lines are left.
    EXPECT_EQ(lines.takeLast(), "2 ok, 1 failed");
    // The rows may end in any order, so the lines are put in a fixed one before they are compared.
    lines.sort();
    EXPECT_EQ(lines, QStringList({"1001 ok", "1003 ok",
                                  "1009 not found (69): connecting to 1009: no bridge with that "
                                  "serial number is attached; check the cable and 'tamsel-cli "
                                  "list'"}));
    // Not a terminal: no progress on stderr.
    EXPECT_EQ(run.err, "");

    const QMap<QString, QJsonObject> report = ReportLines(dir.filePath("r.jsonl"));
    ASSERT_EQ(report.keys(), QStringList({"", "1001", "1003", "1009"}));
    EXPECT_EQ(report[""].value("plan"), "rows.csv");
    EXPECT_EQ(report[""].value("rows"), 3);
    const QJsonObject first = report["1001"];
    EXPECT_EQ(first.value("line"), 2);
    EXPECT_EQ(first.value("result"), "ok");
    EXPECT_EQ(first.value("exit"), 0);
    EXPECT_EQ(first.value("message"), "");
    // The empty mask and gateway of the row do not appear. The comparison does not depend on the
    // order of the keys.
    EXPECT_EQ(first.value("planned").toObject(),
              QJsonObject({{"ip", "192.168.0.5"}, {"dhcp", "off"}}));
    // Every line that went out: the first read, the set, the read-back.
    const QJsonArray queries = {"U2XK1DRI=1", "U2XK1NWP1?", "U2XK1NWP2?",
                                "U2XK1NWP3?", "U2XK1NWP4?", "U2XK1NWP5?"};
    QJsonArray sent = queries;
    // DHCP goes out before the address, and goes out although it is off already: what is sent
    // follows the plan, while "changes" below lists what differs. With six lines read before and
    // six after, the list has 14 entries.
    sent.append("U2XK1NWP5=0");
    sent.append("U2XK1NWP1=192,168,0,5");
    for (const QJsonValue& query : queries) {
        sent.append(query);
    }
    EXPECT_EQ(first.value("sent").toArray(), sent);
    // Empty because the read-back showed both values as they were set.
    EXPECT_EQ(first.value("unconfirmed").toArray(), QJsonArray());
    // DHCP was off already: only the address changed.
    EXPECT_EQ(first.value("changes").toArray(), QJsonArray({"ip 192.168.0.10 -> 192.168.0.5"}));
    // "before" comes from the first round of reading and "after" from the second.
    EXPECT_EQ(first.value("before").toObject().value("ip"), "192.168.0.10");
    EXPECT_EQ(first.value("after").toObject().value("ip"), "192.168.0.5");
    EXPECT_EQ(report["1003"].value("after").toObject().value("mask"), "255.255.0.0");
    const QJsonObject missing = report["1009"];
    EXPECT_EQ(missing.value("result"), "not found");
    EXPECT_EQ(missing.value("exit"), 69);
    EXPECT_EQ(missing.value("sent").toArray(), QJsonArray());
    // isNull() is false for a key that is absent, so the report must hold "ip" with an explicit
    // null: the settings of a device that was not reached are unknown, not empty.
    EXPECT_TRUE(missing.value("after").toObject().value("ip").isNull());
}

// What survives the process: a row's line is in the report, whole, from
// the moment the row ends.
TEST_F(CliTest, ARowsLineIsInTheReportWhenTheProcessIsKilledRightAfterTheRow) {
    // Two rows, worked one at a time by --jobs 1, so that there is a span in which the first has
    // ended and the second has not.
    WriteFile("tray.csv", "serial,ip\n1001,192.168.0.50\n1002,10.0.0.50\n");
    QProcess apply;
    apply.setWorkingDirectory(dir.path());
    apply.start(Program(),
                {"--demo-bridges", "2", "apply", "tray.csv", "--jobs", "1", "--report", "r.jsonl"});
    ASSERT_TRUE(apply.waitForStarted(10000));
    QByteArray seen;
    // A deadline on the steady clock, which a change of the system time does not move. If the
    // report does not come, the loop ends and the checks below fail with what was seen.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Two newlines are the run's first line and the line of 1001.
    while (seen.count('\n') < 2 && std::chrono::steady_clock::now() < end) {
        QFile report(dir.filePath("r.jsonl"));
        // Until apply has made the report, opening it fails and the next round tries again. The
        // file is read from its start each time, so seen holds the whole of it.
        if (report.open(QIODevice::ReadOnly)) {
            seen = report.readAll();
        }
        // Short, because the kill has to land before the row of 1002 is over.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(static_cast<pid_t>(apply.processId()), SIGKILL);
    ASSERT_TRUE(apply.waitForFinished(10000));
    // SIGKILL cannot be caught, so the program had no chance to write anything late. A normal exit
    // would mean that it had finished first and the test had shown nothing.
    EXPECT_EQ(apply.exitStatus(), QProcess::CrashExit) << "killed before the second row ended";
    const QMap<QString, QJsonObject> report = ReportLines(dir.filePath("r.jsonl"));
    ASSERT_TRUE(report.contains("1001")) << seen.toStdString();
    EXPECT_EQ(report["1001"].value("result"), "ok");
    // Had the second row been written, the kill would have come too late to prove the point.
    EXPECT_FALSE(report.contains("1002"));
}

TEST_F(CliTest, InventoryMakesAPlanThatApplyTakesAndResumeSkipsWhatIsDone) {
    const CliRun inventory = RunAll({{"--demo-bridges", "3", "inventory"}})[0];
    EXPECT_EQ(inventory.exitCode, 0) << inventory.err.toStdString();
    // The header and rows have the very form that apply reads, so the output can serve as a plan
    // without conversion.
    EXPECT_EQ(inventory.out, "serial,ip,mask,gateway,dhcp\n"
                             "1001,192.168.0.10,255.255.255.0,192.168.0.1,off\n"
                             "1002,10.0.0.20,255.0.0.0,10.0.0.1,on\n"
                             "1003,192.168.0.11,255.255.255.0,192.168.0.1,off\n");
    // The round: the inventory, edited, and a row for a bridge not there.
    WriteFile("tray.csv", QString(inventory.out).replace("10.0.0.20", "10.0.0.21") +
                              "1004,192.168.0.12,255.255.255.0,192.168.0.1,off\n");
    const CliRun first =
        RunAll({{"--demo-bridges", "3", "apply", "tray.csv", "--report", "r1.jsonl"}})[0];
    // 1004 is not on the bench of three, so its row fails while the others are done.
    EXPECT_EQ(first.exitCode, 69);
    // Only the summary is compared, as the rows before it may come in any order.
    EXPECT_TRUE(first.out.endsWith("3 ok, 1 failed\n")) << first.out.toStdString();

    // With four bridges 1004 is attached now, and it is the one row that r1.jsonl does not show as
    // ok.
    const CliRun resumed = RunAll({{"--demo-bridges", "4", "apply", "tray.csv", "--resume",
                                    "r1.jsonl", "--report", "r2.jsonl"}})[0];
    EXPECT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
    EXPECT_EQ(resumed.out, "1001 ok (in r1.jsonl)\n1002 ok (in r1.jsonl)\n1003 ok (in r1.jsonl)\n"
                           "1004 ok\n1 ok, 0 failed, 3 ok before\n");
    // The second report tells the whole tray.
    const QMap<QString, QJsonObject> report = ReportLines(dir.filePath("r2.jsonl"));
    ASSERT_EQ(report.keys(), QStringList({"", "1001", "1002", "1003", "1004"}));
    for (const QJsonObject& row : report) {
        // The run's first line has no serial number and no result to check.
        if (!row.value("serial").toString().isEmpty()) {
            EXPECT_EQ(row.value("result"), "ok") << row.value("serial").toString().toStdString();
        }
    }
    // 1002 was skipped in this run, so its settings must have been carried over from r1.jsonl.
    EXPECT_EQ(report["1002"].value("after").toObject().value("ip"), "10.0.0.21");

    // A changed plan row is not skipped.
    WriteFile("tray.csv", "serial,ip\n1001,192.168.0.20\n");
    const CliRun changed =
        RunAll({{"--demo-bridges", "1", "apply", "tray.csv", "--resume", "r2.jsonl"}})[0];
    // Neither "(in r2.jsonl)" nor "ok before" may appear: the row was worked again.
    EXPECT_EQ(changed.out, "1001 ok\n1 ok, 0 failed\n");
}

TEST_F(CliTest, InventoryJsonIsALineOfGetJsonPerDevice) {
    // One bridge gives one line, the same text as get 1001 --json, with no array around it.
    const CliRun none = RunAll({{"--demo-bridges", "1", "inventory", "--json"}})[0];
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "{\"dhcp\":\"off\",\"gateway\":\"192.168.0.1\",\"ip\":\"192.168.0.10\","
                        "\"mac\":\"00:1A:2B:3C:4D:5E\",\"mask\":\"255.255.255.0\","
                        "\"serial\":\"1001\"}\n");
}

// A script reads an empty list as it is; a person at a terminal is told
// what to check. script(1) gives the program a terminal.
TEST_F(CliTest, ListWithNothingAttachedSaysWhyOnlyOnATerminal) {
    const CliRun plain = RunAll({{"list"}}).front();
    if (!plain.out.isEmpty()) {
        GTEST_SKIP() << "a bridge is attached to this machine: " << plain.out.toStdString();
    }
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.err, "");

    QProcess terminal;
    terminal.start("script", {"-qec", Program() + " list", "/dev/null"});
    ASSERT_TRUE(terminal.waitForFinished(30000));
    EXPECT_EQ(terminal.exitCode(), 0);
    const QString shown = QString::fromLocal8Bit(terminal.readAllStandardOutput());
    EXPECT_EQ(shown,
              "tamsel-cli: no bridge found. Check that it is plugged in; if it is, install the "
              "udev rule 70-tamsel-bridges.rules (see FILES in 'man tamsel-cli'), then "
              "unplug the bridge and plug it in again. To try without hardware: tamsel-cli "
              "--demo list\r\n");
}

} // namespace
