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
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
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

} // namespace
