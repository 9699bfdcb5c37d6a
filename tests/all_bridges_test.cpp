// The All Bridges window on an emulated bench in real time: every bridge
// read when it opens, a plan typed into the table and checked at once, an
// apply with faults striking, Stop and Resume, a plan imported and
// hot-plug. The bridges are worked on threads of their own, so the tests
// wait as a user does, with the event loop running.
#include "QtPrinters.h"
#include "WaitFor.h"
#include "gui/ControlIds.h"
#include "gui/TamselDlg.h"
#include "gui/allbridges/AllBridgesWindow.h"
#include "gui/allbridges/FilePrompt.h"
#include "gui/bench/BenchWiring.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/WinComboBox.h"
#include "sim/Bench.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace allbridges;
using testing_support::WaitFor;

QApplication& App() {
    static int argc = 1;
    static char name[] = "tamsel";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Long enough for a whole tray's read or apply, with a NAKing bridge's USB
// timeout in it.
constexpr int kRunMs = 30000;

class AllBridgesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App(); }

    std::shared_ptr<sim::EmulatedBridge> Add(const std::string& serial, int device) {
        return wiring.bench().addXkvBridge({serial}, sim::Bench::defaultNetworkSettings(device));
    }
    static std::shared_ptr<sim::XkvDevice> Device(const std::shared_ptr<sim::EmulatedBridge>& b) {
        return sim::Bench::xkvDevice(*b);
    }

    AllBridgesWindow& Open(std::function<QString()> inUse = {}) {
        window = std::make_unique<AllBridgesWindow>(std::move(inUse));
        window->show();
        EXPECT_TRUE(WaitFor([&] { return !window->isBusy(); }, kRunMs));
        return *window;
    }
    template <typename T> T* Find(const char* name) {
        T* found = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTableView* Table() { return Find<QTableView>("bridgeTable"); }
    // The table's index of a serial's cell, as the view shows it.
    QModelIndex Cell(const QString& serial, int column) {
        QAbstractItemModel* shown = Table()->model();
        for (int row = 0; row < shown->rowCount(); ++row) {
            if (shown->index(row, kSerial).data().toString() == serial) {
                return shown->index(row, column);
            }
        }
        return {};
    }
    QString Text(const QString& serial, int column, int role = Qt::DisplayRole) {
        return Cell(serial, column).data(role).toString();
    }
    QString Status() { return Find<QLabel>("statusLine")->text(); }
    // Types into a cell from the keyboard: F2, the text, Enter.
    void Type(const QString& serial, int column, const QString& text) {
        QTableView* table = Table();
        table->setFocus();
        table->setCurrentIndex(Cell(serial, column));
        QTest::keyClick(table, Qt::Key_F2);
        // The open editor; a closed one may linger hidden until deleted.
        QLineEdit* editor = nullptr;
        for (QLineEdit* edit : table->viewport()->findChildren<QLineEdit*>()) {
            editor = edit->isVisible() ? edit : editor;
        }
        ASSERT_NE(editor, nullptr) << "no editor opened on " << serial.toStdString();
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    void Click(const char* name) {
        QPushButton* button = Find<QPushButton>(name);
        ASSERT_TRUE(button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    bool Idle() {
        return WaitFor([&] { return !window->isBusy(); }, kRunMs);
    }
    QString Write(const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
    void TearDown() override { window.reset(); }

    sim::BenchWiring wiring;
    std::unique_ptr<AllBridgesWindow> window;
    QTemporaryDir dir;
    // What the window asked, and the answers it gets.
    QStringList questions;
    bool answerYes = false;
    platform::ScopedQuestionHook questionHook{[this](QWidget*, const QString& text) {
        questions.append(text);
        return answerYes;
    }};
    QString fileAnswer;
    ScopedFilePromptHook fileHook{[this](QWidget*, const QString&, FileUse) { return fileAnswer; }};
};

TEST_F(AllBridgesTest, EveryBridgeIsReadWhenTheWindowOpensAndTheDialogsOneIsLeftAlone) {
    Add("1001", 1);
    auto second = Add("1002", 2);
    auto third = Add("1003", 3);
    // The dialog, connected to 1003, opens the window from its menu.
    CTamselDlg dlg;
    dlg.show();
    dlg.m_comboDevices->SelectString(QStringLiteral("1003"));
    QTest::mouseClick(dlg.GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
    ASSERT_EQ(dlg.m_connected, 1);
    third->clearLog();
    dlg.OnSysCommand(CTamselDlg::IDM_ALLBRIDGES, 0);
    auto* opened = dlg.findChild<AllBridgesWindow*>(QStringLiteral("AllBridgesWindow"));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_FALSE(opened->isModal());
    ASSERT_TRUE(WaitFor([&] { return !opened->isBusy(); }, kRunMs));

    const auto text = [&](int row, int column) {
        return opened->model().index(row, column).data().toString();
    };
    ASSERT_EQ(opened->model().rowCount(), 3);
    EXPECT_EQ(text(0, kSerial), "1001");
    // The maker as the dialog shows it, from the product name.
    EXPECT_EQ(text(0, kManufacturer), "Brenvalt");
    EXPECT_EQ(text(0, kProduct), "XKV 100");
    EXPECT_EQ(text(0, kIp), "10.0.0.20");
    EXPECT_EQ(text(0, kMask), "255.0.0.0");
    EXPECT_EQ(text(0, kGateway), "10.0.0.1");
    EXPECT_EQ(text(0, kDhcp), "on");
    EXPECT_EQ(text(0, kMac), "00:1A:2B:3C:4D:5F");
    EXPECT_EQ(text(0, kState), "ready");
    EXPECT_EQ(text(1, kIp), "192.168.0.11");
    EXPECT_EQ(text(1, kDhcp), "off");
    EXPECT_EQ(text(1, kState), "ready");
    EXPECT_TRUE(text(1, kNode).startsWith(sim::Bench::kPathPrefix));
    // The dialog's bridge: shown in use, never asked anything.
    EXPECT_EQ(text(2, kState), "in use");
    EXPECT_EQ(text(2, kIp), "");
    EXPECT_TRUE(third->transmitted().empty());
    EXPECT_FALSE(opened->model().flags(opened->model().index(2, kPlanIp)) & Qt::ItemIsEditable);
    // The menu opens the same window again, raised.
    dlg.ShowAllBridges();
    EXPECT_EQ(dlg.findChildren<AllBridgesWindow*>().size(), 1);
    dlg.done(0);
    (void)second;
}

// Each edit is checked at once with the plan file's checks and against the
// device: the cell is marked and its message, the command line's text, is
// its tool tip and in the status line.
TEST_F(AllBridgesTest, AnEditIsCheckedAtOnceAndTheCellTellsWhy) {
    Add("1001", 1);
    Add("1002", 2);
    Open();
    struct Case {
        const char* name;
        QString serial;
        int column;
        QString typed;
        // The problem of the cell, empty for none.
        QString problem;
    };
    const std::vector<Case> cases = {
        {"an address that is none", "1001", kPlanIp, "10.0.0.300",
         "line 2: ip \"10.0.0.300\" is not an address (four numbers from 0 to 255 without "
         "leading zeros, separated by dots)"},
        {"a good address", "1001", kPlanIp, "10.0.0.5", ""},
        {"a mask with holes", "1001", kPlanMask, "255.0.255.0",
         "line 2: mask \"255.0.255.0\" is not a contiguous run of ones, as a subnet mask must "
         "be (such as 255.255.255.0)"},
        {"the mask mended", "1001", kPlanMask, "", ""},
        {"an IP twice in the plan", "1002", kPlanIp, "10.0.0.5",
         "line 3: ip \"10.0.0.5\" is on line 2 too"},
        {"the other IP", "1002", kPlanIp, "192.168.0.255",
         "checking 1002 against the settings it holds: ip 192.168.0.255 is the broadcast "
         "address of the subnet 192.168.0.0/24, which no device may have"},
        {"DHCP neither on nor off", "1002", kPlanDhcp, "maybe",
         "line 3: dhcp \"maybe\" is neither on nor off"},
        {"DHCP on", "1002", kPlanDhcp, "on", ""},
        {"a gateway outside the subnet", "1001", kPlanGateway, "192.168.0.1",
         "checking 1001 against the settings it holds: gateway 192.168.0.1 is outside the "
         "subnet 10.0.0.0/8 of the IP address and mask"},
    };
    for (const Case& c : cases) {
        Type(c.serial, c.column, c.typed);
        EXPECT_EQ(Text(c.serial, c.column), c.typed) << c.name;
        const QString tip = Text(c.serial, c.column, Qt::ToolTipRole);
        if (c.problem.isEmpty()) {
            EXPECT_EQ(tip, "") << c.name;
            EXPECT_FALSE(Cell(c.serial, c.column).data(Qt::BackgroundRole).isValid()) << c.name;
        } else {
            EXPECT_TRUE(tip.startsWith(c.problem)) << c.name << ": " << tip.toStdString();
            EXPECT_TRUE(Status().startsWith(c.problem)) << c.name << ": " << Status().toStdString();
            EXPECT_TRUE(Cell(c.serial, c.column).data(Qt::BackgroundRole).isValid()) << c.name;
        }
    }
}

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

    // The picture of the README.
    window->resize(QSize(1600, 330));
    Table()->resizeColumnsToContents();
    Table()->scrollToTop();
    Table()->horizontalScrollBar()->setValue(0);
    Table()->clearSelection();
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

// A row that fails a check is sent only when the user confirms, as --force.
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
    EXPECT_TRUE(questions[0].contains("as --force does")) << questions[0].toStdString();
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

TEST_F(AllBridgesTest, AGoodPlanIsImportedAndABrokenOneListsEveryProblem) {
    Add("1001", 1);
    Add("1002", 2);
    Open();
    fileAnswer = Write("good.csv", "serial,ip,dhcp\n1002,192.168.0.40,on\n1001,10.0.0.40,\n"
                                   "1009,10.0.0.41,off\n");
    Click("importButton");
    EXPECT_EQ(Text("1001", kPlanIp), "10.0.0.40");
    EXPECT_EQ(Text("1001", kPlanDhcp), "");
    EXPECT_EQ(Text("1002", kPlanIp), "192.168.0.40");
    EXPECT_EQ(Text("1002", kPlanDhcp), "on");
    auto* problems = Find<QListWidget>("problemList");
    ASSERT_EQ(problems->count(), 1);
    EXPECT_EQ(problems->item(0)->text(),
              fileAnswer + " line 4: no bridge with serial number \"1009\" is attached; the row "
                           "is left out");

    fileAnswer = Write("broken.csv", "serial,ip,mask\n1001,10.0.0.x,\n1002,,255.0.255.0,9\n"
                                     "1001,10.0.0.9,\n");
    Click("importButton");
    // Nothing changed, every problem listed with its line and field.
    EXPECT_EQ(Text("1001", kPlanIp), "10.0.0.40");
    QStringList listed;
    for (int i = 0; i < problems->count(); ++i) {
        listed.append(problems->item(i)->text());
    }
    EXPECT_EQ(listed,
              QStringList({fileAnswer + " line 2: ip \"10.0.0.x\" is not an address (four numbers "
                                        "from 0 to 255 without leading zeros, separated by dots)",
                           fileAnswer + " line 3: 4 fields where the header has 3"}));
    EXPECT_EQ(Status(), fileAnswer + ": nothing was imported; mend the problems listed below");

    fileAnswer = dir.filePath("none.csv");
    Click("importButton");
    ASSERT_EQ(problems->count(), 1);
    EXPECT_EQ(problems->item(0)->text(), "reading " + fileAnswer +
                                             ": No such file or directory; check the file name; "
                                             "nothing was sent");
}

TEST_F(AllBridgesTest, TheFillHelpersNumberAndCopyDownTheSelection) {
    for (int n = 1; n <= 4; ++n) {
        Add(std::to_string(1000 + n), n);
    }
    Open();
    Type("1001", kPlanMask, "255.255.0.0");
    Type("1001", kPlanGateway, "10.1.0.1");
    Type("1001", kPlanDhcp, "off");
    QTableView* table = Table();
    table->selectAll();
    Find<QLineEdit>("fillStartEdit")->setText("10.1.0.254");
    Click("numberButton");
    Click("copyDownButton");
    const QStringList ips = {"10.1.0.254", "10.1.0.255", "10.1.1.0", "10.1.1.1"};
    for (int n = 1; n <= 4; ++n) {
        const QString serial = QString::number(1000 + n);
        EXPECT_EQ(Text(serial, kPlanIp), ips[n - 1]) << n;
        EXPECT_EQ(Text(serial, kPlanMask), "255.255.0.0") << n;
        EXPECT_EQ(Text(serial, kPlanGateway), "10.1.0.1") << n;
        EXPECT_EQ(Text(serial, kPlanDhcp), "off") << n;
    }
    // Numbering crosses octets; 10.1.0.255 is an address like any in a /16.
    EXPECT_EQ(Text("1002", kPlanIp, Qt::ToolTipRole), "");
    Find<QLineEdit>("fillStartEdit")->setText("10.1.0");
    Click("numberButton");
    EXPECT_TRUE(Status().startsWith("Number IPs: \"10.1.0\" is not an address"));

    // The plan exported is one tamsel-cli apply takes, line for line.
    fileAnswer = dir.filePath("plan.csv");
    Click("exportPlanButton");
    QFile plan(fileAnswer);
    ASSERT_TRUE(plan.open(QIODevice::ReadOnly));
    EXPECT_EQ(plan.readAll(), "serial,ip,mask,gateway,dhcp\n"
                              "1001,10.1.0.254,255.255.0.0,10.1.0.1,off\n"
                              "1002,10.1.0.255,255.255.0.0,10.1.0.1,off\n"
                              "1003,10.1.1.0,255.255.0.0,10.1.0.1,off\n"
                              "1004,10.1.1.1,255.255.0.0,10.1.0.1,off\n");
    fileAnswer = dir.filePath("inventory.csv");
    Click("exportInventoryButton");
    QFile inventory(fileAnswer);
    ASSERT_TRUE(inventory.open(QIODevice::ReadOnly));
    EXPECT_TRUE(inventory.readAll().startsWith("serial,ip,mask,gateway,dhcp\n"
                                               "1001,10.0.0.20,255.0.0.0,10.0.0.1,on\n"));
}

TEST_F(AllBridgesTest, APluggedBridgeIsReadAndAnUnpluggedOneKeepsItsRowGreyed) {
    Add("1001", 1);
    Open();
    auto* filter = Find<QLineEdit>("filterEdit");
    Add("1002", 2);
    ASSERT_TRUE(WaitFor([&] { return Text("1002", kState) == "ready"; }, kRunMs));
    EXPECT_EQ(Text("1002", kIp), "192.168.0.11");
    EXPECT_FALSE(Cell("1001", kSerial).data(Qt::ForegroundRole).isValid());
    ASSERT_TRUE(wiring.bench().unplug("1001"));
    ASSERT_TRUE(
        WaitFor([&] { return Cell("1001", kSerial).data(Qt::ForegroundRole).isValid(); }, kRunMs));
    EXPECT_EQ(Text("1001", kIp), "10.0.0.20");
    EXPECT_FALSE(window->model().flags(Cell("1001", kPlanIp)) & Qt::ItemIsEditable);
    // Plugged in again, it comes back in its own row and is read.
    ASSERT_TRUE(wiring.bench().plug("1001"));
    ASSERT_TRUE(
        WaitFor([&] { return !Cell("1001", kSerial).data(Qt::ForegroundRole).isValid(); }, kRunMs));
    EXPECT_TRUE(Idle());
    EXPECT_EQ(window->model().rowCount(), 2);
    // The filter narrows by serial, address or result.
    QTest::keyClicks(filter, "192.168");
    EXPECT_EQ(Table()->model()->rowCount(), 1);
    EXPECT_EQ(Text("1002", kSerial), "1002");
    filter->clear();
    QTest::keyClicks(filter, "1001");
    EXPECT_EQ(Table()->model()->rowCount(), 1);
    filter->clear();
    EXPECT_EQ(Table()->model()->rowCount(), 2);
}

// Every control is reached from the keyboard and has a name a screen
// reader says.
TEST_F(AllBridgesTest, EveryControlHasAnAccessibleName) {
    Open();
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
            qobject_cast<QSpinBox*>(control) || qobject_cast<QAbstractItemView*>(control) ||
            qobject_cast<QProgressBar*>(control)) {
            if (control->parentWidget() != window.get()) {
                continue;
            }
            EXPECT_FALSE(control->accessibleName().isEmpty())
                << control->objectName().toStdString();
            EXPECT_TRUE(qobject_cast<QProgressBar*>(control) ||
                        (control->focusPolicy() & Qt::TabFocus) != 0)
                << control->objectName().toStdString();
        }
    }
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
