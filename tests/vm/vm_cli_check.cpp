// tamsel-cli through the real kernel, as a script on a bench machine runs it.
#include "UhidServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// An unprivileged user of the machine, as a technician who never installed
// the udev rule.
constexpr uid_t kTechnician = 1000;

// Result of one program run. status stays -1 when the program was killed after the timeout or
// ended by a signal, a value that no normal exit gives. ms is filled in only for a run that ended
// in time.
struct CliRun {
    int status = -1;
    QString out;
    QString err;
    qint64 ms = 0;
};

// Runs one program of ours to its end and blocks meanwhile. A user of 0 leaves the child with the
// identity of the test itself; another id is used as both user and group. Programs that must be
// watched or disturbed while they run are started with a QProcess of their own instead.
CliRun Start(const QString& program, const QStringList& arguments, uid_t user = 0,
             int timeoutMs = 60'000) {
    QProcess process;
    if (user != 0) {
        process.setChildProcessModifier([user] {
            // The group goes first: once setuid has given up root, setgid would be refused. This
            // runs in the child between fork and exec, hence _exit, which skips the exit handlers
            // and buffers copied from the test. A failed change thus ends the child with 126
            // instead of running the program as root.
            if (setgid(user) != 0 || setuid(user) != 0) {
                _exit(126);
            }
        });
    }
    // Started before the process, so that the figure includes the fork, the exec and the start of
    // the program, as a script would feel them.
    QElapsedTimer timer;
    timer.start();
    process.start(vm::programPath(program), arguments);
    CliRun run;
    if (!process.waitForFinished(timeoutMs)) {
        // The second wait reaps the killed child before the QProcess goes out of scope. What the
        // program had printed is not collected; the reason takes the place of its stderr, so Show
        // prints it with the failing check.
        process.kill();
        process.waitForFinished();
        run.err = "did not end within " + QString::number(timeoutMs) + " ms";
        return run;
    }
    run.ms = timer.elapsed();
    // After a crash Qt's exitCode() means nothing, so it is used for a normal exit only.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

CliRun Cli(const QStringList& arguments, uid_t user = 0, int timeoutMs = 60'000) {
    return Start("tamsel-cli", arguments, user, timeoutMs);
}

// Streamed after nearly every check here. GoogleTest evaluates what is streamed only when the
// check fails, so this costs nothing in a run that passes.
std::string Show(const CliRun& run) {
    return ("status " + QString::number(run.status) + "\nstdout:\n" + run.out + "stderr:\n" +
            run.err)
        .toStdString();
}

// The device keeps addresses with commas; the command line prints dots.
QString Dotted(const QString& deviceText) {
    return QString(deviceText).replace(',', '.');
}

// One bridge is numbered by the server, 1001, and one has a name with a letter outside ASCII. The
// name must come out of the list intact and must also be accepted as an argument.
TEST(Cli, ListsEveryBridgeWithItsWholeSerialNumber) {
    vm::UhidServer server({"--bridges", "1", "--serial", "1009-Säge"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const CliRun run = Cli({"list"});
    EXPECT_EQ(run.status, 0) << Show(run);
    EXPECT_TRUE(run.out.contains("1001\t")) << Show(run);
    // The tab is part of the check: a serial cut short, such as 1009-S, would not be followed by
    // it in this form.
    EXPECT_TRUE(run.out.contains(QString::fromUtf8("1009-Säge\t"))) << Show(run);
    const CliRun get = Cli({"get", QString::fromUtf8("1009-Säge")});
    EXPECT_EQ(get.status, 0) << Show(get);
}

// Compares two views of one device: what the server says over its control channel and what
// tamsel-cli reads through the kernel. Bridge n of the control channel has the serial 1000 + n, so
// "settings 2" and 1002 mean the same one.
TEST(Cli, GetShowsWhatTheDeviceHolds) {
    vm::UhidServer server({"--bridges", "2"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const QMap<QString, QString> device = server.values("settings 2");
    const CliRun run = Cli({"get", "1002"});
    ASSERT_EQ(run.status, 0) << Show(run);
    // The newline closes the value: without it an address ending in .1 would also match one ending
    // in .12.
    EXPECT_TRUE(run.out.contains("ip " + Dotted(device["ip"]) + "\n")) << Show(run);
    EXPECT_TRUE(run.out.contains("mask " + Dotted(device["mask"]) + "\n")) << Show(run);
    EXPECT_TRUE(run.out.contains("gateway " + Dotted(device["gateway"]) + "\n")) << Show(run);
    // The command prints the MAC in capitals, so the server's text is raised to match.
    EXPECT_TRUE(run.out.contains("mac " + device["mac"].toUpper() + "\n")) << Show(run);
}

// The result is read back over the control channel and not with a second tamsel-cli, so an error
// that the program makes alike in writing and in reading cannot hide.
TEST(Cli, SetReachesTheDeviceAndIsReadBack) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const CliRun run = Cli({"set", "1001", "--ip", "10.1.2.3", "--mask", "255.255.0.0", "--gateway",
                            "10.1.0.1", "--dhcp", "on"});
    EXPECT_EQ(run.status, 0) << Show(run);
    const QMap<QString, QString> device = server.values("settings 1");
    // The command takes dots and the device holds commas; dhcp goes in as "on" and is held as "1".
    EXPECT_EQ(device["ip"], "10,1,2,3");
    EXPECT_EQ(device["mask"], "255,255,0,0");
    EXPECT_EQ(device["gateway"], "10,1,0,1");
    EXPECT_EQ(device["dhcp"], "1");
}

// A plan for bridges 1001 upward: bridge i gets `subnet`.i.
bool WriteTray(const QString& path, int bridges, const QString& subnet) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write("serial,ip,mask,gateway,dhcp\n");
    for (int i = 1; i <= bridges; ++i) {
        file.write(
            QString("%1,%2.%3,255.255.255.0,%2.1,off\n").arg(1000 + i).arg(subnet).arg(i).toUtf8());
    }
    // The QFile closes, and so flushes, as it leaves scope here; the plan is complete on disk
    // before the caller starts tamsel-cli on it.
    return true;
}

TEST(Cli, ApplySetsEightBridgesInParallel) {
    // The macro returns from the test, so it stands before the server is started.
    VM_NOT_IN_USB_STAGE("one bridge per USB device controller, and the USB stage has four: see "
                        "Cli.ApplyOfFourBridgesEndsOkWhereTheChipTakesWrites");
    constexpr int kBridges = 8;
    vm::UhidServer server({"--bridges", QString::number(kBridges)});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    QTemporaryDir dir;
    const QString plan = dir.filePath("tray.csv");
    ASSERT_TRUE(WriteTray(plan, kBridges, "10.9.0"));
    // As many jobs as rows, so that no bridge has to wait for another. The tray gets twice the
    // usual time before it is given up.
    const CliRun run = Cli({"apply", plan, "--jobs", QString::number(kBridges)}, 0, 120'000);
    EXPECT_EQ(run.status, 0) << Show(run);
    EXPECT_TRUE(run.out.contains(QString("%1 ok, 0 failed").arg(kBridges))) << Show(run);
    // Every row has an address of its own, so a write that reached the wrong bridge shows here
    // even when the tally is right.
    for (int i = 1; i <= kBridges; ++i) {
        EXPECT_EQ(server.values(QString("settings %1").arg(i))["ip"], QString("10,9,0,%1").arg(i))
            << "bridge " << i;
    }
    std::printf("%sapply of %d bridges took %lld ms\n", qPrintable(vm::figurePrefix()), kBridges,
                static_cast<long long>(run.ms));
}

// A tray of four, two at a time, where one chip NAKs every OUT packet while
// it says its FIFO has room: its first write blocks in the kernel for 5 s,
// holding the lock that every hidraw device shares, while the other rows
// run. Nothing opens meanwhile, so the other three are set, and the report
// says of each row what the device holds.
TEST(Cli, ApplyOfFourBridgesEndsOkWhereTheChipTakesWrites) {
    constexpr int kBridges = 4;
    constexpr int kStuck = 2;
    vm::UhidServer server({"--bridges", QString::number(kBridges)});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    QTemporaryDir dir;
    // The same tray with every chip taking writes, for the time it takes.
    const QString wellPlan = dir.filePath("well.csv");
    ASSERT_TRUE(WriteTray(wellPlan, kBridges, "10.6.0"));
    const CliRun well = Cli({"apply", wellPlan, "--jobs", "2"}, 0, 120'000);
    EXPECT_EQ(well.status, 0) << Show(well);
    ASSERT_EQ(server.command(QString("nak-writes %1 on").arg(kStuck)),
              QString("ok nak-writes %1 on").arg(kStuck));
    const QString plan = dir.filePath("tray.csv");
    const QString report = dir.filePath("tray.jsonl");
    ASSERT_TRUE(WriteTray(plan, kBridges, "10.7.0"));
    const CliRun run = Cli({"apply", plan, "--jobs", "2", "--report", report}, 0, 120'000);
    EXPECT_NE(run.status, 0) << "one bridge takes no writes\n" << Show(run);
    EXPECT_TRUE(run.out.contains(QString("%1 ok, 1 failed").arg(kBridges - 1))) << Show(run);
    QFile lines(report);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly)) << "no report at " << report.toStdString();
    QMap<QString, QJsonObject> rows;
    for (const QByteArray& line : lines.readAll().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (!row.isEmpty()) {
            rows[row.value("serial").toString()] = row;
        }
    }
    for (int i = 1; i <= kBridges; ++i) {
        const QString serial = QString::number(1000 + i);
        const QJsonObject row = rows.value(serial);
        const QString held = server.values(QString("settings %1").arg(i))["ip"];
        if (i == kStuck) {
            EXPECT_NE(row.value("result").toString(), "ok") << "the NAKing bridge's row";
            continue;
        }
        EXPECT_EQ(row.value("result").toString(), "ok") << "row " << serial.toStdString();
        EXPECT_EQ(held, QString("10,7,0,%1").arg(i)) << "bridge " << i << " holds";
        EXPECT_EQ(row.value("after").toObject().value("ip").toString(), Dotted(held))
            << "the report row of " << serial.toStdString() << " says what the device holds";
    }
    std::printf("%sapply of %d bridges two at a time, one NAKing, took %lld ms (%lld ms with "
                "none NAKing)\n",
                qPrintable(vm::figurePrefix()), kBridges, static_cast<long long>(run.ms),
                static_cast<long long>(well.ms));
}

// The tray's goal on the real kernel: four bridges at once, bridge 1002
// NAKing every OUT packet, bridge 1003 unplugged and plugged in again while
// that NAK holds the kernel. The unplug and the plug take the lock that
// every hidraw device shares, behind the NAKed report, so the healthy
// bridges' writes and requests wait up to 5 s: their rows read on past the
// kernel's timeout and read their devices back, and end ok and true to them.
TEST(Cli, ApplyWithANakingBridgeAndAReplugMidTrayEndsTheHealthyRowsOk) {
    constexpr int kBridges = 4;
    constexpr int kNaking = 2;
    constexpr int kReplugged = 3;
    vm::UhidServer server({"--bridges", QString::number(kBridges)});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    QTemporaryDir dir;
    const QString wellPlan = dir.filePath("well.csv");
    ASSERT_TRUE(WriteTray(wellPlan, kBridges, "10.4.0"));
    const CliRun well = Cli({"apply", wellPlan, "--jobs", "4"}, 0, 120'000);
    EXPECT_EQ(well.status, 0) << Show(well);
    ASSERT_EQ(server.command(QString("nak-writes %1 on").arg(kNaking)),
              QString("ok nak-writes %1 on").arg(kNaking));
    const QString plan = dir.filePath("tray.csv");
    const QString report = dir.filePath("tray.jsonl");
    ASSERT_TRUE(WriteTray(plan, kBridges, "10.5.0"));
    QProcess apply;
    QElapsedTimer timer;
    timer.start();
    apply.start(vm::programPath("tamsel-cli"), {"apply", plan, "--jobs", "4", "--report", report});
    ASSERT_TRUE(apply.waitForStarted());
    // Every bridge is open and its first query out after the device's
    // pause before a command (500 ms): the NAKed report is in the kernel.
    QThread::msleep(900);
    const QString node = server.replug(kReplugged);
    EXPECT_FALSE(node.isEmpty()) << server.transcript().toStdString();
    ASSERT_TRUE(apply.waitForFinished(120'000));
    const qint64 ms = timer.elapsed();
    const QString out = QString::fromUtf8(apply.readAllStandardOutput());
    const QString err = QString::fromUtf8(apply.readAllStandardError());
    QFile lines(report);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly)) << out.toStdString() << err.toStdString();
    QMap<QString, QJsonObject> rows;
    for (const QByteArray& line : lines.readAll().split('\n')) {
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        if (!row.isEmpty()) {
            rows[row.value("serial").toString()] = row;
        }
    }
    int healthyOk = 0;
    for (const int i : {1, 4}) {
        const QString serial = QString::number(1000 + i);
        const QJsonObject row = rows.value(serial);
        const QString held = server.values(QString("settings %1").arg(i))["ip"];
        EXPECT_EQ(row.value("result").toString(), "ok")
            << "row " << serial.toStdString() << ": "
            << row.value("message").toString().toStdString() << "\n"
            << out.toStdString() << err.toStdString();
        EXPECT_EQ(held, QString("10,5,0,%1").arg(i)) << "bridge " << i << " holds";
        EXPECT_EQ(row.value("after").toObject().value("ip").toString(), Dotted(held))
            << "the report row of " << serial.toStdString() << " says what the device holds";
        healthyOk += row.value("result").toString() == "ok" ? 1 : 0;
    }
    EXPECT_NE(rows.value(QString::number(1000 + kNaking)).value("result").toString(), "ok");
    std::printf("%sapply of %d bridges at once, one NAKing and one replugged mid-tray: %d of 2 "
                "healthy rows ok, %lld ms (%lld ms with no fault)\n",
                qPrintable(vm::figurePrefix()), kBridges, healthyOk, static_cast<long long>(ms),
                static_cast<long long>(well.ms));
}

// Two bridges with one serial number, the second with nothing on its UART:
// set refuses the serial before anything is sent, naming both nodes, and
// the doctor checks each node itself.
TEST(Cli, TwoBridgesOfOneSerialNumberAreToldApart) {
    // The quirk goes by position, 2, as the serial number cannot tell the two apart. Bridge 1
    // answers, and its settings are the ones compared before and after.
    vm::UhidServer server({"--serial", "3001", "--serial", "3001", "--quirk", "2:no-device"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const QString before = server.values("settings 1")["ip"];
    const CliRun set = Cli({"set", "3001", "--ip", "10.3.0.9"});
    // 65 is the status for a serial that fits more than one bridge; a missing permission gives 77
    // and a bridge lost on the way 74. A script can tell them apart, so they must not change.
    EXPECT_EQ(set.status, 65) << Show(set);
    // Both streams are searched together, as the test does not care which one carries the message.
    // The count must be exactly two: one node named twice and the other left out would pass it,
    // but one node alone would not.
    EXPECT_EQ((set.out + set.err).count(QRegularExpression("/dev/hidraw\\d+")), 2)
        << "both nodes named\n"
        << Show(set);
    EXPECT_EQ(server.values("settings 1")["ip"], before) << "nothing was sent";

    const CliRun doctor = Cli({"doctor", "3001"}, 0, 120'000);
    std::printf("%s", qPrintable(doctor.out));
    // With the multiline option ^ matches at the start of every line and not only of the whole
    // output, so a pattern can demand that the verdict opens its line.
    const auto has = [&](const char* pattern) {
        return doctor.out.contains(
            QRegularExpression(pattern, QRegularExpression::MultilineOption));
    };
    // The node in brackets is what separates the two: the same serial must get an ok line for one
    // node and a fail line for the other.
    EXPECT_TRUE(has("^ok   3001 \\(/dev/hidraw\\d+\\) device: all five answers came"))
        << Show(doctor);
    EXPECT_TRUE(has("^fail 3001 \\(/dev/hidraw\\d+\\) device: no answer")) << Show(doctor);
    EXPECT_NE(doctor.status, 0) << Show(doctor);
}

// The monitor runs until something stops it, so it is started here directly and not through Cli,
// which would wait for its end.
TEST(Cli, MonitorEndsWithAnIoErrorWhenTheBridgeIsUnplugged) {
    vm::UhidServer server({"--bridges", "1", "--stream"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    QProcess monitor;
    monitor.start(vm::programPath("tamsel-cli"), {"monitor", "1001", "--hex"});
    // Output proves that the bridge is open and the stream is flowing; an unplug before that would
    // test the opening instead.
    ASSERT_TRUE(monitor.waitForReadyRead(20'000)) << "the monitor printed nothing";
    QElapsedTimer timer;
    // The clock starts before the command is sent, so the limit of one second covers the server's
    // work as well as the monitor's.
    timer.start();
    server.command("unplug 1");
    ASSERT_TRUE(monitor.waitForFinished(5'000)) << "the monitor went on after the unplug";
    const qint64 ended = timer.elapsed();
    EXPECT_EQ(monitor.exitCode(), 74) << monitor.readAllStandardError().toStdString();
    EXPECT_LE(ended, 1'000) << "the monitor ended " << ended << " ms after the unplug";
    // Nothing has read the output until now, so this sees all of it from the first line on,
    // including what came before the unplug.
    EXPECT_TRUE(monitor.readAllStandardOutput().contains("58 4b 56")) << "no stream in the dump";
}

// send passes the text on as it stands, so the address has the device's commas and not the dots
// that set takes. The gateway held afterwards shows that the line arrived and was obeyed.
TEST(Cli, SendDeliversACommandLineToTheDevice) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const CliRun run = Cli({"send", "1001", "U2XK1NWP4=10,0,0,254"});
    EXPECT_EQ(run.status, 0) << Show(run);
    EXPECT_EQ(server.values("settings 1")["gateway"], "10,0,0,254");
}

TEST(Cli, AUserWithoutAccessIsToldAboutTheUdevRule) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    // Only tamsel-cli changes its user; the server goes on with the rights of the test, so the
    // node exists and merely cannot be opened.
    const CliRun run = Cli({"get", "1001"}, kTechnician);
    EXPECT_EQ(run.status, 77) << Show(run);
    EXPECT_TRUE(run.err.contains("udev")) << Show(run);
}

// Every line of a doctor's run but the tally.
QStringList DoctorLines(const CliRun& run) {
    // Skipping empty parts drops the piece after the final newline, so the last entry is the
    // tally. Output of "a\nb\ntally\n" gives a and b; empty output gives an empty list, on which
    // removeLast must not be called.
    QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    if (!lines.isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

TEST(Doctor, FindsEveryCheckOkOnAVirtualBridgeAsRoot) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const CliRun run = Cli({"doctor", "1001"});
    // What the real kernel showed, kept in the console log.
    std::printf("%s", qPrintable(run.out));
    EXPECT_EQ(run.status, 0) << Show(run);
    const QStringList lines = DoctorLines(run);
    // Asserted, since the lines are picked by index below. A check added to the doctor changes
    // this number, the tally at the end of this test and perhaps the indexes.
    ASSERT_EQ(lines.size(), 12) << Show(run);
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith("ok   1001 ")) << line.toStdString();
    }
    const QString node = server.node(1);
    EXPECT_TRUE(lines[0].endsWith(" at " + node)) << Show(run);
    // Mode and owner as the kernel makes the node, open to root alone, with no rule having widened
    // them for this bridge.
    EXPECT_TRUE(lines[1].startsWith("ok   1001 access: " + node + " crw------- root:root"))
        << Show(run);
    EXPECT_TRUE(run.out.contains("chip.fifo: TX FIFO 0 before and ")) << Show(run);
    EXPECT_TRUE(run.out.contains("chip.padding: input reports arrive padded")) << Show(run);
    EXPECT_TRUE(run.out.contains("device: all five answers came")) << Show(run);
    EXPECT_TRUE(run.out.endsWith("12 ok, 0 warn, 0 fail\n")) << Show(run);
}

TEST(Doctor, NamesTheFaultOfABridgeThatNaksEveryWrite) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    ASSERT_EQ(server.command("stall-writes 1 on"), "ok stall-writes 1 on");
    const CliRun run = Cli({"doctor", "1001"}, 0, 120'000);
    std::printf("%s", qPrintable(run.out));
    EXPECT_NE(run.status, 0) << Show(run);
    // A fail line that names what is wrong: the chip takes no bytes, its TX
    // FIFO stays full; and no restore of the UART blamed for it.
    EXPECT_TRUE(run.out.contains(
        QRegularExpression("^fail 1001 chip\\.fifo: the chip takes no bytes: its TX FIFO stays "
                           "full, 4\\d\\d of 480 bytes waiting",
                           QRegularExpression::MultilineOption)))
        << "no fail line names the writes that cannot go out\n"
        << Show(run);
    EXPECT_FALSE(run.out.contains("chip.uart-restore")) << Show(run);
    EXPECT_TRUE(run.out.contains(
        QRegularExpression("^fail 1001 device: ", QRegularExpression::MultilineOption)))
        << Show(run);
}

// Each fault the doctor knows, served on a bridge of its own: the doctor
// names it on the line of its check.
TEST(Doctor, NamesEachFaultABridgeIsServedWith) {
    // quirk is the name given to the server, line is matched against the output of the doctor for
    // that bridge. The dot in "100." stands for any last digit, because a case does not know which
    // bridge of its group it gets.
    struct Case {
        const char* quirk;
        const char* line; // a pattern for one line of the doctor's output
    };
    const Case cases[] = {
        {"fifo-counts-swapped", "^warn 100. chip\\.fifo: .*as the library assumes"},
        // Linux drops an input report shorter than declared: the doctor sees
        // either that they are unpadded, or none at all.
        {"unpadded-input",
         "^warn 100. chip\\.padding: (input reports arrive unpadded|no input report came)"},
        {"baud-clamped", "^warn 100. chip\\.baud-out-of-range: 2000000 baud read back as 1000000"},
        {"no-uart-config-report", "^fail 100. descriptor: .*feature 0x50: missing"},
        {"no-device", "^fail 100. device: no answer"},
    };
    // At most four at once: the USB stage has four device controllers.
    constexpr std::size_t kPerServer = 4;
    // Five cases in groups of four: the first pass takes min(4, 5 - 0) = 4, the second min(4, 5 -
    // 4) = 1. The server lives for one pass, so its devices are gone before the next group is
    // plugged in.
    for (std::size_t first = 0; first < std::size(cases); first += kPerServer) {
        const std::size_t count = std::min(kPerServer, std::size(cases) - first);
        QStringList arguments{"--bridges", QString::number(count)};
        for (std::size_t i = 0; i < count; ++i) {
            // Bridge numbers start again at 1 in every group. The fifth case is therefore served
            // as "1:no-device" and looked for under serial 1001.
            arguments << "--quirk" << QString("%1:%2").arg(i + 1).arg(cases[first + i].quirk);
        }
        vm::UhidServer server(arguments);
        ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
        // QProcess cannot be moved, hence the pointers. The vector comes after the server, so on
        // an early return the doctors still running are killed before the bridges go.
        std::vector<std::unique_ptr<QProcess>> doctors;
        for (std::size_t i = 0; i < count; ++i) {
            doctors.push_back(std::make_unique<QProcess>());
            // All are started before any is waited for, so the doctors run side by side and a
            // group takes about as long as its slowest one.
            doctors.back()->start(vm::programPath("tamsel-cli"),
                                  {"doctor", QString::number(1001 + i)});
        }
        for (std::size_t i = 0; i < count; ++i) {
            const Case& c = cases[first + i];
            QProcess& doctor = *doctors[i];
            ASSERT_TRUE(doctor.waitForFinished(60'000)) << c.quirk;
            const QString out = QString::fromUtf8(doctor.readAllStandardOutput());
            std::printf("%s", qPrintable(out));
            const QRegularExpression line(c.line, QRegularExpression::MultilineOption);
            EXPECT_TRUE(out.contains(line))
                << c.quirk << ": expected a line like " << c.line << ", saw:\n"
                << out.toStdString();
        }
    }
}

TEST(Doctor, TellsAnUnprivilegedUserWhyTheBridgeCannotBeOpenedAndTheFix) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    // No serial is given, so the doctor looks for the bridges itself.
    const CliRun run = Cli({"doctor"}, kTechnician);
    EXPECT_EQ(run.status, 77) << Show(run);
    const QStringList lines = DoctorLines(run);
    // Five lines instead of the twelve that root gets: without the open node only the checks that
    // can do without it are left.
    ASSERT_EQ(lines.size(), 5) << Show(run);
    EXPECT_TRUE(lines[0].startsWith("ok   1001 found: ")) << Show(run);
    // Compared whole, since this sentence is what the user acts on. Only the node comes from the
    // server, as its number varies from run to run.
    EXPECT_EQ(lines[1], "fail 1001 access: " + server.node(1) +
                            " crw------- root:root, no ACL; this user (uid 1000) may not open "
                            "it; the rule grants access to the user at the machine's own seat "
                            "only, and this session is on none (a remote login?): run it from "
                            "the desktop at the machine, or with sudo")
        << Show(run);
    EXPECT_TRUE(lines[2].startsWith("ok   1001 udev-rule: installed: ")) << Show(run);
    EXPECT_TRUE(lines[3].startsWith("warn 1001 seat: ")) << Show(run);
    // sysfs tells the descriptor to anyone.
    EXPECT_TRUE(lines[4].startsWith("ok   1001 descriptor: ")) << Show(run);
}

// Started without UhidServer, whose destructor ends the program with "quit"; here the signal has
// to do it. The loop gives each signal a fresh process.
TEST(UhidProgram, EndsOnSigtermAndSigintWithEveryDeviceDestroyed) {
    for (const int signal : {SIGTERM, SIGINT}) {
        QProcess server;
        server.start(vm::programPath("tamsel-uhid"), vm::usbStage()
                                                         ? QStringList{"--usb", "--bridges", "2"}
                                                         : QStringList{"--bridges", "2"});
        ASSERT_TRUE(server.waitForStarted());
        QString printed;
        // The output may come in pieces, so it is gathered until "ready" is in it.
        // waitForReadyRead returns false when the program ends or stays silent for 30 s, and the
        // check below then fails with what was printed.
        while (!printed.contains("ready\n") && server.waitForReadyRead(30'000)) {
            printed += QString::fromUtf8(server.readAllStandardOutput());
        }
        ASSERT_TRUE(printed.contains("ready\n")) << printed.toStdString();
        // The node is the fourth word of the first line. It is checked to exist before the signal,
        // or its absence afterwards would prove nothing.
        const QString node = printed.section('\n', 0, 0).section(' ', 3, 3);
        ASSERT_TRUE(QFileInfo::exists(node)) << printed.toStdString();
        ::kill(static_cast<pid_t>(server.processId()), signal);
        ASSERT_TRUE(server.waitForFinished(10'000)) << "signal " << signal;
        // A normal exit with 0 means that the signal was caught and handled; the default action
        // would be reported as a crash.
        EXPECT_EQ(server.exitStatus(), QProcess::NormalExit) << "signal " << signal;
        EXPECT_EQ(server.exitCode(), 0) << "signal " << signal;
        EXPECT_FALSE(QFileInfo::exists(node)) << node.toStdString() << " outlived the program";
        if (vm::usbStage()) {
            // Gadgets are directories in configfs and outlast the process that made them, so the
            // program has to remove them itself.
            EXPECT_TRUE(QDir("/sys/kernel/config/usb_gadget")
                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                            .isEmpty())
                << "a gadget outlived the program";
        }
    }
}

TEST(UhidProgram, SaysWhatItNeedsWithoutAccessToUhid) {
    VM_NOT_IN_USB_STAGE("a check of the uhid front end");
    const CliRun run = Start("tamsel-uhid", {"--bridges", "1"}, kTechnician);
    EXPECT_EQ(run.status, 77) << Show(run);
    EXPECT_TRUE(run.err.contains("needs root or write access to /dev/uhid")) << Show(run);
    // "ready" is what a caller waits for before it uses the bridges, so it must not appear when
    // none is served.
    EXPECT_FALSE(run.out.contains("ready")) << Show(run);
}

TEST(UsbProgram, SaysWhatItNeedsWithoutPermissionAndWhenTheControllersAreTaken) {
    VM_ONLY_IN_USB_STAGE();
    // Start adds no arguments of its own, so --usb is spelled out here, while UhidServer below
    // adds it by itself in this stage.
    const CliRun denied = Start("tamsel-uhid", {"--usb", "--bridges", "1"}, kTechnician);
    EXPECT_EQ(denied.status, 77) << Show(denied);
    EXPECT_TRUE(denied.err.contains("permission denied; serving USB gadgets needs root"))
        << Show(denied);
    // Four bridges occupy all four controllers, so the program started next finds none free. It
    // gets 75, apart from the 77 of a missing permission.
    vm::UhidServer server({"--bridges", "4"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const CliRun taken = Start("tamsel-uhid", {"--usb", "--bridges", "1"});
    EXPECT_EQ(taken.status, 75) << Show(taken);
    EXPECT_TRUE(taken.err.contains("0 of 4 in /sys/class/udc are free")) << Show(taken);
    EXPECT_FALSE(taken.out.contains("ready")) << Show(taken);
}

} // namespace

int main(int argc, char** argv) {
    // QProcess and the timed waits rely on the application object, so it is made before the tests
    // run and outlives them.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
