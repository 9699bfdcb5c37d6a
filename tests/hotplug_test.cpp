// Arrival and removal of devices while the dialog runs.
#include "DialogFixture.h"

#include "gui/ControlIds.h"
#include "gui/StatusBar.h"
#include "gui/platform/UdevNotifier.h"
#include "gui/platform/WinComboBox.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

using namespace testing_support;

namespace {

// Cases that need an open connection start from ShowConnected. Bridges have to be added before
// that call, since item is an index into the device list as the dialog first shows it.
class HotPlugTest : public DialogTest {
protected:
    // The dialog, connected to the listed bridge at item.
    CTamselDlg& ShowConnected(int item = 0) {
        CTamselDlg& d = ShowDialog();
        d.m_comboDevices->setCurrentIndex(item);
        ClickConnect();
        // Forgets the sleeps made while showing and connecting, so that a later check of sleeps
        // sees only what the event under test caused.
        sleeps.sleeps.clear();
        return d;
    }
};

} // namespace

TEST_F(HotPlugTest, RemovingAnotherBridgeKeepsTheConnectionAndUpdatesTheList) {
    AddBridge("1001");
    AddBridge("1002");
    AddBridge("1003");
    // Item 2 is 1003, the last of three. Taking away 1001 moves it to index 1, so the checks below
    // show that the selection follows the serial and not the old index.
    CTamselDlg& d = ShowConnected(2);
    wiring.bench().unplug("1001");
    ProcessPostedEvents();
    EXPECT_TRUE(IsConnected(d));
    EXPECT_EQ(d.m_statusBar->GetPaneText(0), "Connected to 1003");
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1002", "1003"}));
    EXPECT_EQ(d.m_comboDevices->GetWindowText(), "1003");
    EXPECT_EQ(d.m_deviceCount, 2);
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(HotPlugTest, RemovingTheOpenBridgeDisconnectsThenUpdatesTheListThenTheRules) {
    auto bridge = AddBridge("1001");
    CTamselDlg& d = ShowConnected();
    // Puts text in the field first; otherwise the empty text expected after the disconnect would
    // prove nothing.
    d.SetDlgItemText(IDC_STATIC_IP, "10,0,0,20");
    // The list is rebuilt only after the disconnect has run.
    std::vector<int32_t> connectedWhenListChanged;
    // Notes m_connected at each index change. The first entry counts: 0 there means the connection
    // was already closed when the list began to change.
    QObject::connect(d.m_comboDevices, &QComboBox::currentIndexChanged,
                     [&] { connectedWhenListChanged.push_back(d.m_connected); });
    wiring.bench().unplug("1001");
    ProcessPostedEvents();

    // A bridge that has gone needs no stopping: no warning for a plain unplug.
    EXPECT_TRUE(messages.texts.isEmpty());
    // Stops the test here if no change was seen, as front() on an empty vector is undefined.
    ASSERT_FALSE(connectedWhenListChanged.empty());
    EXPECT_EQ(connectedWhenListChanged.front(), 0);
    EXPECT_TRUE(IsDisconnected(d));
    // The placeholder is an item of the combo box but not a device, hence one item and a count of
    // 0.
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"<No Device Found>"}));
    EXPECT_EQ(d.m_deviceCount, 0);
    EXPECT_FALSE(d.GetDlgItem(IDC_CHECK_CONNECT)->isEnabled());
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "");
    EXPECT_TRUE(sleeps.sleeps.empty());
}

TEST_F(HotPlugTest, OnlyARemovalWithTheOpenPathDisconnectsLetterCaseIgnored) {
    // The bridge stays plugged in throughout, since the events are made by hand. The list
    // therefore reads 1001 after every case, even one that disconnects.
    auto bridge = AddBridge("1001");
    const QString path = QString::fromStdString(bridge->identity().path);
    const struct {
        unsigned code;
        QString name;
        bool disconnects;
    } cases[] = {
        {platform::DBT_DEVICEREMOVECOMPLETE, path, true},
        {platform::DBT_DEVICEREMOVECOMPLETE, path.toUpper(), true},
        {platform::DBT_DEVICEREMOVECOMPLETE, path + "0", false},
        {platform::DBT_DEVICEARRIVAL, path, false},
    };
    // Without a lower-case letter in the path, the upper-case row would merely repeat the first
    // one.
    ASSERT_NE(path, path.toUpper());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        CTamselDlg& d = ShowConnected();
        platform::DeviceBroadcast record;
        HidUart_GetHidGuid(&record.classGuid);
        record.name = c.name;
        EXPECT_TRUE(d.OnDeviceChange(c.code, &record));
        EXPECT_EQ(IsDisconnected(d), c.disconnects);
        EXPECT_EQ(IsConnected(d), !c.disconnects);
        EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001"}));
        EXPECT_TRUE(messages.texts.isEmpty());
        // Ends this dialog so that the next case connects afresh. The framework calls TearDown
        // once more after the body, so it has to bear being run again.
        TearDown();
    }
}

// The arrival of 1002 is handled while the popup is open, yet the items stay as they were. Closing
// the popup must then bring the update without another device event: it is put off, not lost.
TEST_F(HotPlugTest, AChangeWhileTheListIsOpenWaitsForItToClose) {
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    d.m_comboDevices->showPopup();
    AddBridge("1002");
    ProcessPostedEvents();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001"}));
    d.m_comboDevices->hidePopup();
    ProcessPostedEvents();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001", "1002"}));
}

TEST_F(HotPlugTest, OtherEventsOnlyApplyTheEnableRules) {
    auto bridge = AddBridge("1001");
    platform::DeviceBroadcast openPath;
    openPath.name = QString::fromStdString(bridge->identity().path);
    HidUart_GetHidGuid(&openPath.classGuid);
    // Differs from openPath in the device type only, so that field alone must keep the removal
    // from disconnecting.
    platform::DeviceBroadcast otherType = openPath;
    otherType.deviceType = 3;
    // The last three rows carry a record that would disconnect if sent with
    // DBT_DEVICEREMOVECOMPLETE; there the code is what makes the difference.
    const struct {
        const char* name;
        unsigned code;
        const platform::DeviceBroadcast* record;
    } cases[] = {
        {"removal, null record", platform::DBT_DEVICEREMOVECOMPLETE, nullptr},
        {"arrival, null record", platform::DBT_DEVICEARRIVAL, nullptr},
        {"removal, other type", platform::DBT_DEVICEREMOVECOMPLETE, &otherType},
        {"arrival, other type", platform::DBT_DEVICEARRIVAL, &otherType},
        {"nodes changed", 0x0007, &openPath},
        {"query remove", 0x8001, &openPath},
        {"remove pending", 0x8003, &openPath},
    };
    CTamselDlg& d = ShowConnected();
    // Posted, but not delivered before the calls below: a list update
    // would show it.
    AddBridge("1002");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Disabled by hand before each call. Finding it enabled afterwards proves that the enable
        // rules ran, even for a null record.
        d.GetDlgItem(IDC_BUTTON_REFRESH)->setEnabled(false);
        EXPECT_TRUE(d.OnDeviceChange(c.code, c.record));
        EXPECT_TRUE(IsConnected(d));
        EXPECT_TRUE(d.GetDlgItem(IDC_BUTTON_REFRESH)->isEnabled());
        EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001"}));
    }
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(HotPlugTest, TheUdevMonitorStartsWithoutADaemonAndTheDialogStillRuns) {
    platform::UdevNotifier notifier;
    notifier.Start(); // true or false, as the machine allows
    // Set before the dialog is shown, so that the dialog registers with this source.
    platform::SetDeviceEventSource(&notifier);
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    // Holds whether or not Start succeeded: the registration does not depend on a working monitor.
    EXPECT_TRUE(d.m_hDevNotify);
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001"}));
    EXPECT_EQ(d.m_statusBar->GetPaneText(0), "Not Connected");
    QCoreApplication::processEvents();
    // The dialog's registration must go before the source does.
    TearDown();
    // The notifier is a local object, so the pointer to it must be cleared before the test
    // returns.
    platform::SetDeviceEventSource(nullptr);
}

// A system without a udev daemon tells of no removal: the failed read of the
// next poll, or a failed write, is then what tells, and only once.
class QuietSource : public platform::DeviceEventSource {
public:
    // Claims success although it watches nothing, so an unplug goes unreported unless the test
    // calls SystemEvent.
    bool Start() override { return true; }
    // Builds the record for a device node and hands it to Deliver, where a removal that was
    // already told must not be emitted a second time.
    void SystemEvent(unsigned code, const QString& path) {
        platform::DeviceBroadcast record;
        HidUart_GetHidGuid(&record.classGuid);
        record.name = path;
        Deliver(code, record);
    }
};

TEST_F(HotPlugTest, WithoutSystemEventsAFailedReadOrWriteOfAGoneBridgeDisconnects) {
    struct Case {
        const char* name;
        std::function<void(CTamselDlg&)> use;
        QStringList boxes;
    };
    // A failed poll shows no box. A refresh shows the same write error six times, and still the
    // removal may be told only once.
    const std::vector<Case> cases = {
        {"poll", [](CTamselDlg& d) { d.OnTimer(ID_TIMER_READ); }, {}},
        {"refresh",
         [](CTamselDlg& d) { QTest::mouseClick(d.GetDlgItem(IDC_BUTTON_REFRESH), Qt::LeftButton); },
         QStringList(6, "Failed to transmit : Write error")},
    };
    for (const Case& c : cases) {
        // A new source for each case, so that a removal told in one pass cannot silence the one in
        // the next.
        QuietSource quiet;
        platform::SetDeviceEventSource(&quiet);
        // Counts from before the connection is made, so the 1 expected at the end is the total for
        // the whole pass: the failed read or write tells it, and the late system event adds
        // nothing.
        QSignalSpy told(&quiet, &platform::DeviceEventSource::deviceEvent);
        CTamselDlg& d = ConnectedTo("1001");
        const QString path = QString::fromStdString(bridge->identity().path);
        wiring.bench().unplug("1001");
        ProcessPostedEvents();
        EXPECT_TRUE(IsConnected(d)) << c.name << ": nothing told of the removal yet";

        c.use(d);
        ProcessPostedEvents();
        EXPECT_TRUE(IsDisconnected(d)) << c.name;
        EXPECT_EQ(Items(d.m_comboDevices), QStringList({"<No Device Found>"})) << c.name;
        EXPECT_EQ(messages.texts, c.boxes) << c.name;
        // A system event for the same node, late, is not told again.
        quiet.SystemEvent(platform::DBT_DEVICEREMOVECOMPLETE, path);
        EXPECT_EQ(told.count(), 1) << c.name;

        TearDown();
        platform::SetDeviceEventSource(nullptr);
        // Serial 1001 is used again by the next case, so the unplugged bridge is taken off the
        // bench.
        wiring.bench().remove("1001");
    }
}
