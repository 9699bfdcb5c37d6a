// The All Bridges window: every bridge read when it opens and the dialog's
// one left alone, a plan typed into the table and checked at once, the fill
// helpers and the exports, a plan imported, hot-plug and the controls'
// names.
#include "AllBridgesFixture.h"
#include "gui/platform/ScreenArea.h"

namespace {

using namespace all_bridges_testing;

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
    // The read's end replaces "Reading 2 bridges" in the status line.
    EXPECT_EQ(opened->findChild<QLabel*>(QStringLiteral("statusLine"))->text(),
              "Read 2 bridges: 2 ready, 0 failed (each row's message says why)");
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
                           fileAnswer + " line 3: 4 fields where the header has 3",
                           fileAnswer + " line 4: serial \"1001\" is on line 2 too"}));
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

// At any font DPI and scale a desktop uses, each control shows its whole
// text and none covers another (ctest runs this at each of them).
TEST_F(AllBridgesTest, TheControlsFitAtTheDesktopsFontAndScale) {
    Add("1001", 1);
    Open();
    QCoreApplication::processEvents();
    std::vector<QWidget*> shown;
    for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!control->isVisible()) {
            continue;
        }
        const std::string name = control->objectName().toStdString() + " " +
                                 control->property("text").toString().toStdString();
        EXPECT_GE(control->width(), control->minimumSizeHint().width()) << name;
        EXPECT_GE(control->height(), control->minimumSizeHint().height()) << name;
        EXPECT_TRUE(window->rect().contains(control->geometry())) << name;
        for (QWidget* other : shown) {
            EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                << name << " covers " << other->objectName().toStdString();
        }
        shown.push_back(control);
    }
    EXPECT_GE(shown.size(), 20u);
}

// The window opens wide enough for its columns and a message, yet within
// the screen's available area and leaving the dialog beside it in sight.
TEST_F(AllBridgesTest, TheWindowOpensWithinTheScreenLeavingRoomBesideIt) {
    Add("1001", 1);
    const QFontMetrics metrics(QApplication::font());
    const int wanted = metrics.averageCharWidth() * AllBridgesWindow::kDefaultWidthChars;
    const struct {
        QRect area;
        int width;
    } cases[] = {
        {QRect(0, 0, 1280, 1000), 1152},
        {QRect(0, 30, 1366, 738), 1229},
        {QRect(0, 0, wanted * 2, 2000), wanted},
    };
    for (const auto& c : cases) {
        const platform::ScopedAvailableAreaHook screen([&](const QWidget&) { return c.area; });
        Open();
        EXPECT_EQ(window->width(), c.width) << c.area.width();
        EXPECT_LE(window->height(), c.area.height()) << c.area.width();
        window.reset();
    }
}

} // namespace
