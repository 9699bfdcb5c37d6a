// The All Bridges window's apply: under faults, each row true to its
// device; Stop and Resume; a row failing a check sent only when confirmed;
// a report that cannot be written.
#include "AllBridgesFixture.h"

namespace {

using namespace all_bridges_testing;

// An apply over four bridges while faults strike: one NAKs every write, one
// is unplugged after its IP address went out, one's first answer comes
// back cut. Each row ends as its device holds it, and the rest go on.
TEST_F(AllBridgesTest, AnApplyUnderFaultsEndsEachRowAsItsDeviceHoldsIt) {
    auto good = Add("1001", 1);
    auto naking = Add("1002", 3);
    auto unplugged = Add("1003", 5);
    auto cut = Add("1004", 7);
    Open();
    const std::vector<std::pair<QString, QString>> planned = {{"1001", "10.0.0.101"},
                                                              {"1002", "10.0.0.102"},
                                                              {"1003", "10.0.0.103"},
                                                              {"1004", "10.0.0.104"}};
    for (const auto& [serial, ip] : planned) {
        Type(serial, kPlanIp, ip);
        Type(serial, kPlanMask, "255.255.255.0");
    }
    Find<QLineEdit>("reportEdit")->setText(dir.filePath("report.jsonl"));
    naking->faults().outputNaked = true;
    Device(cut)->faults().cutNextAnswer = true;
    std::atomic<bool> ipTaken{false};
    Device(unplugged)->setChangeListener([&](sim::XkvDevice::Setting setting) {
        if (setting == sim::XkvDevice::IpAddress) {
            ipTaken = true;
        }
    });
    Click("applyButton");
    EXPECT_FALSE(Find<QPushButton>("applyButton")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("stopButton")->isEnabled());
    bool pulled = false;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (ipTaken && !pulled) {
                pulled = wiring.bench().unplug("1003");
            }
            return !window->isBusy();
        },
        kRunMs));
    Device(unplugged)->setChangeListener({});
    EXPECT_TRUE(pulled);

    EXPECT_EQ(Text("1001", kState), "ok");
    EXPECT_EQ(Device(good)->settings().ipAddress, "10,0,0,101");
    EXPECT_EQ(Text("1001", kIp), "10.0.0.101");
    EXPECT_EQ(Text("1004", kState), "ok");
    EXPECT_EQ(Device(cut)->settings().ipAddress, "10,0,0,104");
    // The NAKing bridge took nothing, and says so as the command line does.
    EXPECT_EQ(Text("1002", kState), "failed midway");
    EXPECT_EQ(Device(naking)->settings().ipAddress, "10,0,0,21");
    EXPECT_TRUE(Text("1002", kMessage).contains("1002")) << Text("1002", kMessage).toStdString();
    // The unplugged one: its IP address went out, the rest did not.
    const QString pulledState = Text("1003", kState);
    EXPECT_TRUE(pulledState == "failed midway" || pulledState == "no answer")
        << pulledState.toStdString();
    EXPECT_EQ(Device(unplugged)->settings().ipAddress, "10,0,0,103");
    EXPECT_NE(Device(unplugged)->settings().subnetMask, "255,255,255,0");
    EXPECT_FALSE(Text("1003", kMessage).isEmpty());
    EXPECT_TRUE(Cell("1003", kSerial).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(Status(), "2 ok, 2 failed");
    EXPECT_EQ(Find<QProgressBar>("progressBar")->value(), 4);
    EXPECT_EQ(Find<QProgressBar>("progressBar")->maximum(), 4);

    // The report, as tamsel-cli apply --report writes it: the run's line,
    // then one line per row with its result.
    QFile report(dir.filePath("report.jsonl"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = report.readAll().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].contains("\"plan\":\"All Bridges plan\""));
    QStringList results;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QJsonObject line = QJsonDocument::fromJson(lines[i]).object();
        results.append(line.value("serial").toString() + " " + line.value("result").toString());
    }
    results.sort();
    EXPECT_EQ(results,
              QStringList({"1001 ok", "1002 failed midway", "1003 " + pulledState, "1004 ok"}));

    // The results for the production record.
    fileAnswer = dir.filePath("results.csv");
    Click("exportResultsButton");
    QFile csv(fileAnswer);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split('\n');
    EXPECT_EQ(rows[0], "serial,mac,ip,mask,gateway,dhcp,result,message");
    EXPECT_EQ(rows[1], "1001,00:1A:2B:3C:4D:5F,10.0.0.101,255.255.255.0,10.0.0.1,on,ok,");
    EXPECT_TRUE(rows[2].startsWith("1002,")) << rows[2].toStdString();
    EXPECT_TRUE(rows[2].contains(",failed midway,")) << rows[2].toStdString();

    // The picture of the README, at the window's first width for its font
    // on a desktop's screen.
    window->resize(QSize(
        window->fontMetrics().averageCharWidth() * AllBridgesWindow::kDefaultWidthChars, 340));
    QCoreApplication::processEvents();
    Table()->scrollToTop();
    Table()->clearSelection();
    // Each message shows whole: its column ends in the view, and its row is
    // as high as its text wrapped in the column's width.
    for (const QString serial : {"1001", "1002", "1003", "1004"}) {
        const QModelIndex message = Cell(serial, kMessage);
        const QRect cell = Table()->visualRect(message);
        EXPECT_LE(cell.right(), Table()->viewport()->width()) << serial.toStdString();
        const QRect needed = Table()->fontMetrics().boundingRect(
            QRect(0, 0, cell.width() - 8, 10000), Qt::TextWordWrap, message.data().toString());
        EXPECT_GE(cell.height(), needed.height()) << serial.toStdString();
        EXPECT_EQ(message.data(Qt::ToolTipRole), message.data()) << serial.toStdString();
    }
    const QString shots = qEnvironmentVariable("ONDARO_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(shots);
    EXPECT_TRUE(window->grab().save(shots + "/all-bridges.png"));
}

// Stop lets the row in progress end and starts no more; Resume runs what
// did not end ok, and not the rows done.
TEST_F(AllBridgesTest, StopEndsTheRowInProgressAndResumeRunsTheRest) {
    std::vector<std::shared_ptr<sim::EmulatedBridge>> bridges;
    for (int n = 1; n <= 3; ++n) {
        bridges.push_back(Add(std::to_string(1000 + n), 2 * n - 1));
    }
    Open();
    for (int n = 1; n <= 3; ++n) {
        Type(QString::number(1000 + n), kPlanIp, QString("10.0.0.%1").arg(110 + n));
    }
    Find<QSpinBox>("jobsSpin")->setValue(1);
    EXPECT_FALSE(Find<QPushButton>("resumeButton")->isEnabled());
    Click("applyButton");
    ASSERT_TRUE(WaitFor([&] { return Text("1001", kState) == "sending"; }, kRunMs));
    Click("stopButton");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text("1001", kState), "ok");
    EXPECT_EQ(Text("1002", kState), "not started");
    EXPECT_EQ(Text("1003", kState), "not started");
    EXPECT_EQ(Device(bridges[1])->settings().ipAddress, "10,0,0,21");
    EXPECT_EQ(Status(), "1 ok, 0 failed, 2 not started");
    bridges[0]->clearLog();

    Click("resumeButton");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text("1002", kState), "ok");
    EXPECT_EQ(Text("1003", kState), "ok");
    EXPECT_EQ(Device(bridges[2])->settings().ipAddress, "10,0,0,113");
    // The row done before was not sent again.
    EXPECT_TRUE(bridges[0]->transmitted().empty());
    EXPECT_EQ(Status(), "2 ok, 0 failed, 1 ok before");
}

// A row that fails a check is sent only when the user confirms it.
TEST_F(AllBridgesTest, ARowFailingACheckIsSentOnlyWhenConfirmed) {
    auto bridge = Add("1001", 1);
    Open();
    // A new IP address in another subnet leaves the device's gateway outside.
    Type("1001", kPlanIp, "192.168.7.5");
    const QString problem = "checking 1001 against the settings it holds: gateway 10.0.0.1 (the "
                            "device's own) is outside the subnet 192.0.0.0/8 of the IP address and "
                            "mask";
    EXPECT_EQ(Text("1001", kPlanGateway, Qt::ToolTipRole), problem);
    // The edited cell is fine: the status line tells what its row breaks.
    EXPECT_EQ(Status(), problem);
    bridge->clearLog();
    Click("applyButton");
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "1 of the rows to send fail a check (listed in the window), such "
                            "as:\n" +
                                problem + "\n\nSend them as they are?");
    EXPECT_TRUE(Status().startsWith("Apply: nothing was sent")) << Status().toStdString();
    EXPECT_TRUE(bridge->transmitted().empty());
    answerYes = true;
    Click("applyButton");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text("1001", kState), "ok");
    EXPECT_EQ(Device(bridge)->settings().ipAddress, "192,168,7,5");
    // A row no plan could hold is never sent, and nothing is asked.
    questions.clear();
    Type("1001", kPlanIp, "192.168.7.300");
    Click("applyButton");
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(Status(), "Apply: nothing was sent; mend the marked cells (listed below)");
}

// A report that cannot be written stops the run before anything is sent,
// with the command line's reason.
TEST_F(AllBridgesTest, AReportThatCannotBeWrittenStopsBeforeAnythingIsSent) {
    auto bridge = Add("1001", 1);
    Open();
    Type("1001", kPlanIp, "10.0.0.77");
    const QString report = dir.filePath("no/r.jsonl");
    Find<QLineEdit>("reportEdit")->setText(report);
    bridge->clearLog();
    Click("applyButton");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Status(), "writing the report " + report +
                            ": No such file or directory; choose a file you may write; nothing "
                            "was sent");
    EXPECT_TRUE(bridge->transmitted().empty());
    EXPECT_EQ(Device(bridge)->settings().ipAddress, "10,0,0,20");
    EXPECT_EQ(Text("1001", kState), "ready");
}

} // namespace
