// Connecting to the selected bridge with the Connect box, and disconnecting.
#include "DialogFixture.h"
#include "QtPrinters.h"

#include "bridge/ReportCodec.h"
#include "gui/ControlIds.h"
#include "gui/StatusBar.h"
#include "gui/platform/WinComboBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QTest>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

using namespace testing_support;

namespace {

// A half-second pause comes first, then one pause for each of the six commands the connect
// sequence sends. Every one of those commands has ten characters, and at 25 ms a character that
// makes 250 ms. A longer command or another query changes this list.
const std::vector<unsigned> kConnectSleeps = {500, 250, 250, 250, 250, 250, 250};

// The text a button had when it was last painted.
class PaintWatcher : public QObject {
public:
    // An event filter sees an event before the button does, so the paint is noted just as it is
    // delivered. The text is read through the property system, which lets the watcher take a plain
    // QWidget.
    explicit PaintWatcher(QWidget* button) { button->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = watched->property("text").toString();
        }
        // False passes the event on; true would swallow the paint and the button would not be
        // drawn.
        return false;
    }
    QString painted;
};

// The controls that only a connection enables.
constexpr int kConnectedOnly[] = {
    IDC_BUTTON_REFRESH, IDC_BUTTON_CLEAR_INFO, IDC_BUTTON_SET_TO_DEVICE, IDC_EDIT_IP, IDC_EDIT_MASK,
    IDC_EDIT_GATEWAY,   IDC_COMBO_DHCP};

// The device list and the hidden UART settings: locked while connected.
constexpr int kUartSettings[] = {IDC_COMBO_DEVICES, IDC_EDIT_BAUD,       IDC_COMBO_DATA_BITS,
                                 IDC_COMBO_PARITY,  IDC_COMBO_STOP_BITS, IDC_COMBO_FLOW_CONTROL};

class ConnectionTest : public DialogTest {
protected:
    // The same click connects or disconnects, depending on the state of the box, so tests call
    // this in pairs to get back to where they began.
    void ClickConnect() {
        QTest::mouseClick(Find<QAbstractButton>("IDC_CHECK_CONNECT"), Qt::LeftButton);
    }

    void ExpectConnected(CTamselDlg& d, const QString& serial) {
        EXPECT_EQ(d.m_statusBar->GetPaneText(0), "Connected to " + serial);
        EXPECT_TRUE(d.IsDlgButtonChecked(IDC_CHECK_CONNECT));
        EXPECT_EQ(d.GetDlgItemText(IDC_CHECK_CONNECT), "&Disconnect");
        for (int id : kUartSettings) {
            EXPECT_FALSE(d.GetDlgItem(id)->isEnabled()) << id;
        }
        for (int id : kConnectedOnly) {
            EXPECT_TRUE(d.GetDlgItem(id)->isEnabled()) << id;
        }
        EXPECT_TRUE(d.IsTimerRunning(ID_TIMER_READ));
    }

    // Used after a normal disconnect and also after a failed connection, since both must leave the
    // dialog in the same state. Of the controls in kUartSettings only the device list is checked
    // here; the disconnect test goes through the rest.
    void ExpectDisconnected(CTamselDlg& d) {
        EXPECT_EQ(d.m_statusBar->GetPaneText(0), "Not Connected");
        EXPECT_FALSE(d.IsDlgButtonChecked(IDC_CHECK_CONNECT));
        EXPECT_EQ(d.GetDlgItemText(IDC_CHECK_CONNECT), "&Connect");
        EXPECT_TRUE(d.GetDlgItem(IDC_COMBO_DEVICES)->isEnabled());
        for (int id : kConnectedOnly) {
            EXPECT_FALSE(d.GetDlgItem(id)->isEnabled()) << id;
        }
        EXPECT_FALSE(d.IsTimerRunning(ID_TIMER_READ));
        EXPECT_EQ(d.m_connected, 0);
        // Starts at 1 so that a call that leaves the variable untouched fails the check below
        // instead of passing by accident.
        int32_t opened = 1;
        HidUart_IsOpened(d.m_hidUart, &opened);
        EXPECT_EQ(opened, 0);
    }
};

} // namespace

TEST_F(ConnectionTest, ConnectingWithDefaultsConfiguresTheBridgeAndShowsTheConnection) {
    auto bridge = AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    ClickConnect();

    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_TRUE(bridge->uartEnabled());
    EXPECT_EQ(bridge->uartConfig(), (bridge::report::UartConfig{115200, 3, 0, 0, 0}));
    // 115200 big-endian, then parity, flow control, data bits, stop bits.
    const std::vector<uint8_t> configReport = {0x50, 0x00, 0x01, 0xC2, 0x00, 0, 0, 3, 0};
    // The log is searched as a whole because opening may send other feature reports too, and their
    // number and order are not what this test is about.
    bool configSent = false;
    for (const auto& report : bridge->featureSets()) {
        configSent = configSent || report == configReport;
    }
    EXPECT_TRUE(configSent);

    ExpectConnected(d, "1001");
    EXPECT_EQ(d.m_connected, 1);
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_PRODUCT), "XKV 100");
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_MANUFACTURER), "Brenvalt");
    EXPECT_EQ(sleeps.sleeps, kConnectSleeps);
    EXPECT_EQ(Sent(*bridge), "U2XK1DRI=1\rU2XK1NWP1?\rU2XK1NWP2?\rU2XK1NWP3?\rU2XK1NWP4?\r"
                             "U2XK1NWP5?\r");
}

// The product text decides, and case counts: "xkv 100" gets no manufacturer, while "Model XKV"
// does, so the capitals may stand anywhere in the name and not only at its start.
TEST_F(ConnectionTest, ManufacturerShowsOnlyForXkvInCapitals) {
    AddBridge("1001", "XKV 100");
    AddBridge("1002", "xkv 100");
    AddBridge("1003", "Model XKV");
    CTamselDlg& d = ShowDialog();
    const struct {
        int item;
        const char* product;
        const char* manufacturer;
    } cases[] = {{0, "XKV 100", "Brenvalt"}, {1, "xkv 100", ""}, {2, "Model XKV", "Brenvalt"}};
    for (const auto& c : cases) {
        d.m_comboDevices->setCurrentIndex(c.item);
        ClickConnect();
        EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_PRODUCT), c.product);
        EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_MANUFACTURER), c.manufacturer) << c.product;
        // The second click disconnects. It must clear both texts, and it also unlocks the device
        // list, which the next round needs for choosing another item.
        ClickConnect();
        EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_PRODUCT), "");
        EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_MANUFACTURER), "");
    }
    EXPECT_TRUE(messages.texts.isEmpty());
}

// Each case breaks one step of opening and runs on the same dialog, so a case also shows that the
// failure before it left the dialog ready for another try. The unplugged case has to stay last,
// because the bridge is not plugged in again.
TEST_F(ConnectionTest, FailedConnectionsCloseTheBridgeReportAndStillQuery) {
    auto bridge = AddBridge("1001");
    auto other = AddBridge("1002");
    CTamselDlg& d = ShowDialog();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;
        // Sets of the UART configuration the bridge got: none once an
        // earlier step failed.
        std::size_t configSets = 1;
    };
    std::vector<Case> cases;
    // Each step of opening that talks to the bridge, failing in turn.
    cases.push_back({"part number cannot be read",
                     [bridge] { bridge->faults().stalledGets = {bridge::report::kVersion}; },
                     "Failed to connect to 1001: Device I/O failed", 0});
    // The count of configuration sets keeps its default of 1 here, as the bridge logs the report
    // even when it refuses it.
    cases.push_back({"UART configuration not taken",
                     [bridge] { bridge->faults().stalledSets = {bridge::report::kUartConfig}; },
                     "Failed to connect to 1001: Device I/O failed"});
    cases.push_back({"UART configuration cannot be read back",
                     [bridge] { bridge->faults().stalledGets = {bridge::report::kUartConfig}; },
                     "Failed to connect to 1001: Device I/O failed"});
    for (sim::ConfigField field :
         {sim::ConfigField::BaudRate, sim::ConfigField::DataBits, sim::ConfigField::Parity,
          sim::ConfigField::StopBits, sim::ConfigField::FlowControl}) {
        // The field is captured by value because the case runs after this loop has ended. Writing
        // the configuration succeeds in these cases and only the comparison afterwards fails,
        // hence another message than for a failed transfer.
        cases.push_back({"read-back differs",
                         [bridge, field] { bridge->faults().configReadBackDiffers = field; },
                         "Failed to connect to 1001: Invalid parameter"});
    }
    cases.push_back({"access denied", [bridge] { bridge->faults().accessDenied = true; },
                     "Failed to connect to 1001: Device access error", 0});
    // Last: gone from the bus after the list was filled.
    cases.push_back({"unplugged", [this] { wiring.bench().unplug("1001"); },
                     "Failed to connect to 1001: Device not found", 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults and records of the previous case go first, so that the message, the sleeps and
        // the count of configuration sets belong to this case alone. Arranging the new fault has
        // to come after the clearing, or it would be wiped out.
        bridge->clearFaults();
        bridge->clearLog();
        messages.texts.clear();
        sleeps.sleeps.clear();
        c.arrange();
        // The other bridge would connect without trouble, so the case means something only while
        // 1001 is still the selected one.
        ASSERT_EQ(d.m_comboDevices->GetWindowText(), "1001");
        ClickConnect();
        EXPECT_EQ(messages.texts, QStringList({c.message}));
        ExpectDisconnected(d);
        EXPECT_FALSE(bridge->uartEnabled());
        // A failed opening does not shorten the sequence: the dialog goes through the same seven
        // pauses as on success, yet no command reaches the bridge.
        EXPECT_EQ(sleeps.sleeps, kConnectSleeps);
        EXPECT_EQ(Sent(*bridge), "");
        // The first byte of a feature report is its id, so this counts the attempts to set the
        // UART configuration.
        const auto configSets =
            std::count_if(bridge->featureSets().begin(), bridge->featureSets().end(),
                          [](const auto& set) { return set.at(0) == bridge::report::kUartConfig; });
        EXPECT_EQ(static_cast<std::size_t>(configSets), c.configSets);
    }
    // None of the failures may make the dialog fall back on the second bridge in the list.
    EXPECT_TRUE(other->featureSets().empty());
}

TEST_F(ConnectionTest, OfTwoBridgesWithOneSerialTheFirstIsOpened) {
    auto first = AddBridge("1001");
    auto second = AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    // The item's position does not count: the serial is looked up anew.
    d.m_comboDevices->setCurrentIndex(1);
    ClickConnect();
    ExpectConnected(d, "1001");
    EXPECT_TRUE(first->uartEnabled());
    EXPECT_TRUE(second->featureSets().empty());
}

// The second case has the bridge refuse to switch its UART off. The dialog then shows one message
// but ends up disconnected all the same, just as after a clean close.
TEST_F(ConnectionTest, DisconnectingClosesWithoutPauseOrQuery) {
    const struct {
        bool closeFails;
        QStringList messages;
    } cases[] = {{false, {}}, {true, {"Failed to disconnect: Device I/O failed"}}};
    auto bridge = AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closeFails);
        bridge->clearFaults();
        ClickConnect();
        ExpectConnected(d, "1001");
        // Set only once the connection stands, so that the fault meets nothing but the closing.
        // The log and the records are emptied next for the same reason: what they hold later comes
        // from the disconnect.
        bridge->faults().disableFails = c.closeFails;
        bridge->clearLog();
        sleeps.sleeps.clear();
        messages.texts.clear();

        ClickConnect();
        EXPECT_EQ(messages.texts, c.messages);
        ExpectDisconnected(d);
        // With the refused close the UART of the simulated bridge stays on, although the dialog
        // already counts itself as disconnected.
        EXPECT_EQ(bridge->uartEnabled(), c.closeFails);
        EXPECT_TRUE(sleeps.sleeps.empty());
        EXPECT_EQ(Sent(*bridge), "");
        EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_PRODUCT), "");
        EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_MANUFACTURER), "");
        for (int id : kUartSettings) {
            EXPECT_TRUE(d.GetDlgItem(id)->isEnabled()) << id;
        }
    }
}

// The pacing blocks the window's thread: what changed is painted before the
// first sleep, and the busy pointer shows until the sequence ends.
TEST_F(ConnectionTest, TheWindowShowsTheConnectionAndABusyPointerBeforeItSleeps) {
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    QWidget* box = d.GetDlgItem(IDC_CHECK_CONNECT);

    struct Seen {
        QString boxText;
        QString status;
        bool busy = false;
        QString boxPainted;
    };
    std::vector<Seen> seen;
    PaintWatcher watcher(box);
    // The hook runs in place on the sleeping thread, so each entry is what a user would be looking
    // at during that pause.
    platform::ScopedSleepHook hook([&](unsigned) {
        const QCursor* cursor = QApplication::overrideCursor();
        seen.push_back({box->property("text").toString(), d.m_statusBar->GetPaneText(0),
                        cursor != nullptr && cursor->shape() == Qt::BusyCursor, watcher.painted});
    });
    // Painted as a shown window is, so that only a paint forced before the
    // sleep can count.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    ProcessPostedEvents();
    // Pins the starting point: the last paint still shows the old text. A later "&Disconnect" can
    // therefore come only from a paint during the click. An ordinary update() would merely queue
    // one, and a blocked thread would not deliver it before sleeping.
    ASSERT_EQ(watcher.painted, "&Connect");
    QTest::mouseClick(box, Qt::LeftButton);
    // One entry for each of the seven pauses. Without this check an empty list would let the loop
    // below pass without testing anything.
    ASSERT_EQ(seen.size(), kConnectSleeps.size());
    for (const Seen& s : seen) {
        EXPECT_EQ(s.boxText, "&Disconnect");
        EXPECT_EQ(s.status, "Connected to 1001");
        EXPECT_TRUE(s.busy);
        EXPECT_EQ(s.boxPainted, "&Disconnect") << "not painted before the thread slept";
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Set to Device and Refresh show it too, and end with the normal pointer.
    for (int button : {IDC_BUTTON_REFRESH, IDC_BUTTON_SET_TO_DEVICE}) {
        seen.clear();
        QTest::mouseClick(d.GetDlgItem(button), Qt::LeftButton);
        // all_of is true for an empty range, so at least one recorded pause is required first.
        ASSERT_FALSE(seen.empty()) << button;
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const Seen& s) { return s.busy; }))
            << button;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << button;
    }
}

// Input that reaches the program while its thread sleeps through the
// pacing waits in the window system's queue; it is dropped when the block
// ends, not carried out then. Posted here as the window system queues it:
// the second half of a double click on Connect, a click on Clear Info, a
// key press on Refresh.
TEST_F(ConnectionTest, InputThatArrivesWhileBusyIsDroppedNotCarriedOutAfterwards) {
    const auto connected = AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    QWidget* box = d.GetDlgItem(IDC_CHECK_CONNECT);
    QWidget* clearInfo = d.GetDlgItem(IDC_BUTTON_CLEAR_INFO);
    QWidget* refresh = d.GetDlgItem(IDC_BUTTON_REFRESH);
    int clicks = 0;
    for (QWidget* button : {box, clearInfo, refresh}) {
        QObject::connect(static_cast<QAbstractButton*>(button), &QAbstractButton::clicked,
                         [&clicks] { ++clicks; });
    }
    const auto post = [](QWidget* target, QEvent::Type type) {
        const QPointF at = QRectF(target->rect()).center();
        QCoreApplication::postEvent(target, new QMouseEvent(type, at, target->mapToGlobal(at),
                                                            Qt::LeftButton, Qt::LeftButton,
                                                            Qt::NoModifier));
    };
    bool posted = false;
    platform::ScopedSleepHook hook([&](unsigned ms) {
        wiring.bench().advance(std::chrono::milliseconds(ms));
        if (!std::exchange(posted, true)) {
            post(box, QEvent::MouseButtonDblClick);
            post(box, QEvent::MouseButtonRelease);
            post(clearInfo, QEvent::MouseButtonPress);
            post(clearInfo, QEvent::MouseButtonRelease);
            QCoreApplication::postEvent(
                refresh, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " "));
            QCoreApplication::postEvent(
                refresh, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " "));
        }
    });
    QTest::mouseClick(box, Qt::LeftButton);
    const std::string sentByConnect = Sent(*connected);
    ProcessPostedEvents();

    EXPECT_TRUE(posted);
    EXPECT_EQ(clicks, 1) << "input of the block was carried out after it";
    EXPECT_TRUE(IsConnected(d)) << "the double click's second half disconnected";
    EXPECT_EQ(Sent(*connected), sentByConnect) << "Refresh ran after the block";

    // Input after the block is handled as ever.
    d.SetDlgItemText(IDC_STATIC_IP, "shown");
    QTest::mouseClick(clearInfo, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "");
}

// Enter clicks a focused push button, as on the desktop it came from; the
// Connect box is a check box, so there Enter is the dialog's Close.
TEST_F(ConnectionTest, EnterClicksAFocusedButtonButClosesFromTheConnectBox) {
    CTamselDlg& d = ConnectedTo("1001");
    QWidget* refresh = d.GetDlgItem(IDC_BUTTON_REFRESH);
    refresh->setFocus();
    QTest::keyClick(refresh, Qt::Key_Return);
    // One Refresh sends the same six commands as connecting does: the ready command and then the
    // five queries.
    EXPECT_EQ(Sent(*bridge), "U2XK1DRI=1\rU2XK1NWP1?\rU2XK1NWP2?\rU2XK1NWP3?\rU2XK1NWP4?\r"
                             "U2XK1NWP5?\r");
    // Enter on the button must not reach the dialog as well, and the second half needs the window
    // still open.
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(IsConnected(d));

    QWidget* box = d.GetDlgItem(IDC_CHECK_CONNECT);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_FALSE(d.isVisible());
}
