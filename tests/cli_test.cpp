// tamsel-cli as a script meets it: what it prints on stdout and stderr, and
// its exit code, on the emulated bench of --demo.
#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class CliTest : public ::testing::Test {
protected:
    static QString Program() { return QString::fromLocal8Bit(TAMSEL_CLI); }

    // Starts every command at once: each waits out the device's pacing.
    std::vector<CliRun> RunAll(const std::vector<QStringList>& commands) {
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const QStringList& arguments : commands) {
            auto process = std::make_unique<QProcess>();
            process->setWorkingDirectory(dir.path());
            process->start(Program(), arguments);
            processes.push_back(std::move(process));
        }
        std::vector<CliRun> runs;
        for (auto& process : processes) {
            EXPECT_TRUE(process->waitForFinished(30000))
                << process->arguments().join(' ').toStdString();
            runs.push_back(
                {process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1,
                 QString::fromLocal8Bit(process->readAllStandardOutput()),
                 QString::fromLocal8Bit(process->readAllStandardError())});
        }
        return runs;
    }

    void WriteFile(const QString& name, const QString& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QTemporaryDir dir;
};

TEST_F(CliTest, EachCommandPrintsItsDataAndExitsWithItsCode) {
    WriteFile("rows.csv", "serial,ip,mask,gateway,dhcp\n"
                          "1001,10.0.0.5,,,off\n"
                          "1003,,255.255.0.0,,\n"
                          "1009,10.0.0.9,,,\n");
    WriteFile("bad.csv", "serial,ip,mask,gateway,dhcp\n1001,10.0.0.5,,,\n1002,hello,,,\n");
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
         "{\"serial\":\"1001\",\"product\":\"XKV 100\",\"path\":\"/dev/hidraw-sim0\"}\n"
         "{\"serial\":\"1002\",\"product\":\"XKV 100\",\"path\":\"/dev/hidraw-sim1\"}\n",
         ""},
        {{"--demo", "get", "1002"},
         0,
         "ip 10.0.0.20\nmac 00:1A:2B:3C:4D:5F\nmask 255.0.0.0\ngateway 10.0.0.1\ndhcp on\n",
         ""},
        {{"--demo", "get", "1001", "--json"},
         0,
         "{\"ip\":\"192.168.0.10\",\"mac\":\"00:1A:2B:3C:4D:5E\",\"mask\":\"255.255.255.0\","
         "\"gateway\":\"192.168.0.1\",\"dhcp\":\"off\"}\n",
         ""},
        {{"--demo", "get", "9999"},
         69,
         "",
         prefix + "connecting to 9999: no bridge with that serial number is attached; check "
                  "the cable and 'tamsel-cli list'\n"},
        {{"--demo", "set", "1001", "--ip", "10.9.8.7", "--dhcp", "on"},
         0,
         "dhcp off -> on\nip 192.168.0.10 -> 10.9.8.7\n",
         ""},
        {{"--demo", "set", "1001", "--mask", "255.255.0.0", "--gateway", "10,0,0,1", "--dry-run"},
         0,
         "U2XK1NWP3=255,255,0,0\nU2XK1NWP4=10,0,0,1\n",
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
        {{"--demo", "send", "1001", "U2XK1NWP1?"}, 0, "", ""},
        {{"--demo", "send", "1001", "12 3G", "--hex"},
         65,
         "",
         prefix + "\"12 3G\" is not hex bytes (bytes of one or two digits 0-9, A-F, or runs "
                  "of pairs, separated by spaces or commas); nothing was sent\n"},
        {{"--demo", "monitor", "1001", "--duration", "0.2"}, 0, "", ""},
        // The monitor reads from the moment the bridge is open.
        {{"--demo-stream", "monitor", "1001", "--duration", "0.5"}, 0, "STREAMED", ""},
        {{"--demo", "frob"}, 64, "", prefix + "unknown command 'frob'; see 'tamsel-cli --help'\n"},
        {{"--demo", "apply", "missing.csv"},
         66,
         "",
         prefix + "reading missing.csv: No such file or directory; check the file name\n"},
        {{"--demo", "apply", "bad.csv"},
         65,
         "",
         prefix + "bad.csv line 3: ip \"hello\" is not an address (four numbers from 0 to 255 "
                  "without leading zeros, separated by dots); nothing was sent\n"},
    };
    std::vector<QStringList> commands;
    for (const Case& c : cases) {
        commands.push_back(c.arguments);
    }
    const std::vector<CliRun> runs = RunAll(commands);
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
        EXPECT_EQ(runs[i].err, cases[i].err) << name;
    }
}

TEST_F(CliTest, DoctorChecksTheDemoBenchAndNamesAnUnknownSerial) {
    const std::vector<CliRun> runs = RunAll(
        {{"--demo", "doctor"}, {"--demo", "doctor", "9999"}, {"--demo", "doctor", "--json"}});
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].out.toStdString() << runs[0].err.toStdString();
    const QStringList lines = runs[0].out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 21) << runs[0].out.toStdString();
    for (const QString& line : lines.mid(0, 20)) {
        EXPECT_TRUE(line.startsWith("ok   100")) << line.toStdString();
    }
    EXPECT_EQ(lines.last(), "20 ok, 0 warn, 0 fail");

    EXPECT_EQ(runs[1].exitCode, 69);
    EXPECT_EQ(runs[1].out, "fail found: no bridge has the serial number \"9999\"; attached: "
                           "\"1001\", \"1002\"; check the serial number, or leave it out to "
                           "check every bridge\n0 ok, 0 warn, 1 fail\n");

    EXPECT_EQ(runs[2].exitCode, 0);
    EXPECT_TRUE(runs[2].out.startsWith("{\n")) << runs[2].out.toStdString();
    EXPECT_TRUE(runs[2].out.contains("\"program\": \"1.2.0\"")) << runs[2].out.toStdString();
    EXPECT_EQ(runs[2].err, "");
}

TEST_F(CliTest, CtrlCEndsTheMonitorCleanly) {
    QProcess monitor;
    monitor.start(Program(), {"--demo-stream", "monitor", "1001", "--hex"});
    // Its first dump shows that the loop is running; a fixed wait would not
    // on a loaded machine.
    ASSERT_TRUE(monitor.waitForReadyRead(10000));
    ::kill(static_cast<pid_t>(monitor.processId()), SIGINT);
    ASSERT_TRUE(monitor.waitForFinished(5000));
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(monitor.exitCode(), 0);
    EXPECT_EQ(monitor.readAllStandardError(), "");
}

TEST_F(CliTest, ApplyWorksEveryRowAndExitsWithTheWorst) {
    WriteFile("rows.csv", "serial,ip,mask,gateway,dhcp\n"
                          "1001,10.0.0.5,,,off\n"
                          "1003,,255.255.0.0,,\n"
                          "1009,10.0.0.9,,,\n");
    const CliRun run =
        RunAll({{"--demo-bridges", "3", "apply", "rows.csv", "--report", "r.jsonl"}})[0];
    EXPECT_EQ(run.exitCode, 69);
    QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    EXPECT_EQ(lines.takeLast(), "2 ok, 1 failed");
    lines.sort();
    EXPECT_EQ(lines, QStringList({"1001 ok", "1003 ok",
                                  "1009 failed (69): connecting to 1009: no bridge with that "
                                  "serial number is attached; check the cable and 'tamsel-cli "
                                  "list'"}));
    // Not a terminal: no progress on stderr.
    EXPECT_EQ(run.err, "");

    QFile report(dir.filePath("r.jsonl"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    QStringList objects = QString::fromUtf8(report.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(objects.size(), 3);
    objects.sort();
    EXPECT_TRUE(
        objects[0].startsWith("{\"serial\":\"1001\",\"line\":2,\"result\":\"ok\",\"exit\":0,"
                              "\"message\":\"\",\"changes\":[\"dhcp off -> off\",\"ip "
                              "192.168.0.10 -> 10.0.0.5\"],"))
        << objects[0].toStdString();
    EXPECT_TRUE(objects[1].startsWith("{\"serial\":\"1003\",\"line\":3,\"result\":\"ok\","));
    EXPECT_TRUE(QRegularExpression("\"after\":\\{[^}]*\"mask\":\"255.255.0.0\"")
                    .match(objects[1])
                    .hasMatch())
        << objects[1].toStdString();
    EXPECT_TRUE(
        objects[2].startsWith("{\"serial\":\"1009\",\"line\":4,\"result\":\"failed\",\"exit\":69,"))
        << objects[2].toStdString();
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
              "udev rule 70-tamsel-bridges.rules (see the README's \"Real bridges\"), then "
              "unplug the bridge and plug it in again. To try without hardware: tamsel-cli "
              "--demo list\r\n");
}

} // namespace
