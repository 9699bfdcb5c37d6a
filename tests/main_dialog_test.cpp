// The main dialog as a user first meets it: layout, enable rules, keys,
// the system menu's About box, and closing.
#include "DialogFixture.h"

#include "gui/AboutDlg.h"
#include "gui/ControlIds.h"
#include "gui/DialogTemplate.h"
#include "gui/DialogUnits.h"
#include "gui/HexEdit.h"
#include "gui/StatusBar.h"
#include "gui/platform/WinComboBox.h"
#include "sim/EmulatorTransport.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <hidapi.h>

using namespace testing_support;

namespace {

QString StatusText(CTamselDlg& dlg) {
    return dlg.m_statusBar->GetPaneText(0);
}

// Closes the next modal dialog that opens and reports its class name.
class ModalCloser : public QObject {
public:
    // The tests call code that blocks in a dialog's own event loop, so nothing after that call can
    // close it. Timers still fire inside the nested loop, so a 5 ms poll does the closing. It
    // keeps running after the first hit, so one closer serves a whole series of dialogs.
    ModalCloser() {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                // A dialog can already be the active modal widget before it is on the screen.
                // Waiting for isVisible() lets it finish opening before it is recorded and
                // rejected.
                if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible()) {
                    opened << modal->metaObject()->className();
                    if (onOpen) {
                        // Runs before reject(), while the dialog and its child widgets still
                        // exist. A hook that wants texts from them must copy them here.
                        onOpen(dialog);
                    }
                    dialog->reject();
                }
            }
        });
        m_timer.start();
    }
    QStringList opened;
    std::function<void(QDialog*)> onOpen;

private:
    QTimer m_timer;
};

// The environment variable chooses where the screenshots go, with the temporary directory as
// fallback. The result of mkpath() is not checked here, so a directory that cannot be made shows
// up later as a failed save() in the test.
QString OutputDir() {
    const QString dir = qEnvironmentVariable("ONDARO_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    return dir;
}

// Makes the dialog the active window, as a click on it does, and waits for
// the platform to say so (QApplication::setActiveWindow is deprecated since
// Qt 6.5).
bool Activate(QWidget& window) {
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, 1000);
}

} // namespace

class MainDialogTest : public DialogTest {};

TEST_F(MainDialogTest, FirstDisplayWithBridges) {
    AddBridge("1001");
    AddBridge("1002");
    CTamselDlg& d = ShowDialog();
    ASSERT_TRUE(Activate(d));

    EXPECT_EQ(d.windowTitle(), "XKV - Ondaro");
    EXPECT_EQ(StatusText(d), "Not Connected");
    EXPECT_EQ(d.m_deviceCount, 2);
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001", "1002"}));
    EXPECT_EQ(d.m_comboDevices->currentText(), "1001");
    EXPECT_TRUE(d.GetDlgItem(IDC_CHECK_CONNECT)->isEnabled());
    EXPECT_EQ(d.GetDlgItemText(IDC_CHECK_CONNECT), "&Connect");
    for (int id : {IDC_BUTTON_REFRESH, IDC_BUTTON_CLEAR_INFO, IDC_BUTTON_SET_TO_DEVICE, IDC_EDIT_IP,
                   IDC_EDIT_MASK, IDC_EDIT_GATEWAY, IDC_COMBO_DHCP}) {
        EXPECT_FALSE(d.GetDlgItem(id)->isEnabled()) << id;
    }
    EXPECT_TRUE(d.GetDlgItem(IDOK)->isEnabled());
    EXPECT_TRUE(d.GetDlgItem(IDC_COMBO_DEVICES)->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), d.GetDlgItem(IDC_COMBO_DEVICES));

    EXPECT_TRUE(Find<QRadioButton>("IDC_RADIO_ASCII")->isChecked());
    EXPECT_FALSE(Find<QRadioButton>("IDC_RADIO_HEX")->isChecked());
    EXPECT_EQ(Find<QLineEdit>("IDC_EDIT_BAUD")->text(), "115200");
    EXPECT_EQ(d.m_editReceive->m_maxSize, 4096);

    EXPECT_EQ(Items(d.m_comboDataBits), QStringList({"5", "6", "7", "8"}));
    EXPECT_EQ(Items(d.m_comboParity), QStringList({"N", "O", "E", "M", "S"}));
    EXPECT_EQ(Items(d.m_comboStopBits), QStringList({"1", "1.5/2"}));
    EXPECT_EQ(Items(d.m_comboFlowControl), QStringList({"No", "HW"}));
    EXPECT_EQ(Items(d.m_comboDhcp), QStringList({"Disabled", "Enabled"}));
    EXPECT_EQ(d.m_comboDataBits->currentText(), "8");
    EXPECT_EQ(d.m_comboStopBits->currentText(), "1");
    EXPECT_EQ(d.m_comboDhcp->currentIndex(), -1);

    for (const char* hidden :
         {"IDC_EDIT_BAUD", "IDC_COMBO_DATA_BITS", "IDC_COMBO_PARITY", "IDC_COMBO_STOP_BITS",
          "IDC_COMBO_FLOW_CONTROL", "IDC_EDIT_TRANSMIT", "IDC_BUTTON_TRANSMIT", "IDC_RADIO_ASCII",
          "IDC_RADIO_HEX", "IDC_EDIT_RECEIVE", "IDC_BUTTON_CLEAR"}) {
        EXPECT_FALSE(Find<QWidget>(hidden)->isVisible()) << hidden;
    }
    EXPECT_FALSE(Find<QWidget>("IDC_EDIT_BAUD")->isEnabled());
    EXPECT_TRUE(Find<QWidget>("IDC_COMBO_DHCP")->isVisible());
}

// The placeholder text fills entry 0 of the list and is selected, although m_deviceCount is 0.
// Whether there is a device to connect to must be read from the count, not from the list having an
// entry.
TEST_F(MainDialogTest, WithoutBridgesConnectIsDisabledAndDisplaysEmpty) {
    CTamselDlg& d = ShowDialog();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"<No Device Found>"}));
    EXPECT_EQ(d.m_comboDevices->currentIndex(), 0);
    EXPECT_EQ(d.m_deviceCount, 0);
    EXPECT_FALSE(d.GetDlgItem(IDC_CHECK_CONNECT)->isEnabled());

    // Plants one text that UpdateControlStates must clear and one that it must leave. The five
    // network displays come out empty, while the product display is outside that group and keeps
    // its text.
    d.SetDlgItemText(IDC_STATIC_IP, "stale");
    d.SetDlgItemText(IDC_STATIC_PRODUCT, "kept");
    d.UpdateControlStates();
    for (int id :
         {IDC_STATIC_IP, IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY, IDC_STATIC_DHCP}) {
        EXPECT_EQ(d.GetDlgItemText(id), "") << id;
    }
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_PRODUCT), "kept");
}

TEST_F(MainDialogTest, EnableFlagsActIndependently) {
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    // Sets the two state members by hand to a mix that tells the rules apart: connected, but with
    // no devices counted. The Connect button follows the count and goes disabled, while Refresh
    // and the DHCP list follow the connection and go enabled.
    d.m_connected = 1;
    d.m_deviceCount = 0;
    d.UpdateControlStates();
    EXPECT_FALSE(d.GetDlgItem(IDC_CHECK_CONNECT)->isEnabled());
    EXPECT_TRUE(d.GetDlgItem(IDC_BUTTON_REFRESH)->isEnabled());
    EXPECT_TRUE(d.GetDlgItem(IDC_COMBO_DHCP)->isEnabled());

    // Enabling does not show anything: the baud edit becomes enabled and stays hidden. The
    // opposite call also disables the device list, which is a visible control, so its reach is
    // wider than the hidden UART group.
    d.EnableUartControls(true);
    EXPECT_TRUE(d.GetDlgItem(IDC_EDIT_BAUD)->isEnabled());
    EXPECT_FALSE(d.GetDlgItem(IDC_EDIT_BAUD)->isVisible());
    d.EnableUartControls(false);
    EXPECT_FALSE(d.GetDlgItem(IDC_COMBO_DEVICES)->isEnabled());
    EXPECT_FALSE(d.GetDlgItem(IDC_COMBO_FLOW_CONTROL)->isEnabled());
}

TEST_F(MainDialogTest, EscAndF1KeepTheDialogOpenEnterAndCloseEndIt) {
    AddBridge("1001");
    struct Case {
        const char* name;
        std::function<void(CTamselDlg&)> act;
        bool ends;
    };
    const std::vector<Case> cases = {
        {"Esc", [](CTamselDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"F1", [](CTamselDlg& d) { QTest::keyClick(&d, Qt::Key_F1); }, false},
        {"Enter in IP edit",
         [](CTamselDlg& d) {
             // The edit is disabled while there is no connection. It is enabled here so that
             // Return is pressed in a working edit and has to travel on from there to the dialog.
             d.GetDlgItem(IDC_EDIT_IP)->setEnabled(true);
             QTest::keyClick(d.GetDlgItem(IDC_EDIT_IP), Qt::Key_Return);
         },
         true},
        {"Enter on closed device list",
         [](CTamselDlg& d) { QTest::keyClick(d.GetDlgItem(IDC_COMBO_DEVICES), Qt::Key_Return); },
         true},
        {"Close button",
         [](CTamselDlg& d) { QTest::mouseClick(d.GetDlgItem(IDOK), Qt::LeftButton); }, true},
        {"window close", [](CTamselDlg& d) { d.close(); }, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own dialog, because a case that ends the dialog would leave nothing
        // for the next one to act on.
        CTamselDlg d;
        bool stillOpenAfterAct = false;
        // Queued before DoModal() and so run inside its event loop, which is the only place to act
        // while that call blocks. The captured locals outlive the lambda because DoModal() returns
        // within the same loop pass.
        QTimer::singleShot(0, &d, [&] {
            c.act(d);
            // Read directly after the act, before the queued OnClose() can run. Later the dialog
            // is closed in every case and visibility would tell nothing. For Esc, ends is false,
            // so true is expected here.
            stillOpenAfterAct = d.isVisible();
            // Whatever the key did, end the run so the test cannot hang.
            QTimer::singleShot(0, &d, [&d] { d.OnClose(); });
        });
        d.DoModal();
        EXPECT_EQ(stillOpenAfterAct, !c.ends) << c.name;
    }
}

TEST_F(MainDialogTest, SystemCommandsOfTheAboutRangeOpenTheAboutBox) {
    CTamselDlg& d = ShowDialog();
    ModalCloser closer;
    // The compositor places a box by the window it belongs to.
    QList<QWindow*> parents;
    closer.onOpen = [&](QDialog* about) { parents << about->windowHandle()->transientParent(); };
    for (unsigned id = 0x0010; id <= 0x001F; ++id) {
        closer.opened.clear();
        d.OnSysCommand(id, 0);
        EXPECT_EQ(closer.opened, QStringList({"CAboutDlg"})) << id;
        ASSERT_FALSE(parents.isEmpty());
        EXPECT_EQ(parents.takeLast(), d.windowHandle()) << id;
    }
    for (unsigned id : {0x0000u, 0x0020u, 0x0100u, 0xF010u, 0xF100u}) {
        closer.opened.clear();
        d.OnSysCommand(id, 0);
        EXPECT_TRUE(closer.opened.isEmpty()) << id;
    }
    EXPECT_TRUE(d.isVisible());
}

namespace {
// Waits for the next popup menu to show, notes its object name and items,
// and closes it, so that the menu's own event loop returns.
class MenuCloser : public QObject {
public:
    MenuCloser() {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // An open menu is a popup and not a modal dialog, so activeModalWidget() would not
            // find it. The search goes through all top-level widgets instead.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(top);
                if (menu != nullptr && menu->isVisible()) {
                    shown << menu->objectName();
                    for (const QAction* action : menu->actions()) {
                        // A separator has an empty text, so it appears in the list as an empty
                        // string and keeps its place in the order.
                        items << action->text();
                    }
                    menu->close();
                }
            }
        });
        m_timer.start();
    }
    QStringList shown;
    QStringList items;

private:
    QTimer m_timer;
};
} // namespace

TEST_F(MainDialogTest, KeysOpenTheDialogsMenuFromTheDeviceList) {
    AddBridge("1001");
    struct Route {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Route routes[] = {
        {"Alt+Space", Qt::Key_Space, Qt::AltModifier},
        {"Menu key", Qt::Key_Menu, Qt::NoModifier},
        {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier},
    };
    CTamselDlg& d = ShowDialog();
    ASSERT_TRUE(Activate(d));
    QWidget* devices = d.GetDlgItem(IDC_COMBO_DEVICES);
    ASSERT_EQ(QApplication::focusWidget(), devices);
    for (const Route& route : routes) {
        ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 1000));
        ASSERT_TRUE(Activate(d)) << route.name;
        MenuCloser closer;
        QTest::keyClick(devices, route.key, route.modifiers);
        ASSERT_TRUE(WaitFor([&] { return !closer.shown.isEmpty(); }, 1000)) << route.name;
        EXPECT_EQ(closer.shown, QStringList({"SystemMenu"})) << route.name;
        EXPECT_EQ(closer.items, QStringList({"Mi&nimize", "&Close", "", "Show &Raw Traffic",
                                             "All &Bridges...", "", "&About Tamsel..."}))
            << route.name;
        EXPECT_FALSE(d.m_comboDevices->GetDroppedState()) << route.name;
        EXPECT_TRUE(d.isVisible()) << route.name;
    }
}

TEST_F(MainDialogTest, MenuKeysLeaveAControlItsOwnMenu) {
    CTamselDlg& d = ShowDialog();
    ASSERT_TRUE(Activate(d));
    QWidget* ip = d.GetDlgItem(IDC_EDIT_IP);
    ip->setEnabled(true);
    ip->setFocus(Qt::OtherFocusReason);
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)},
          std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        MenuCloser closer;
        QTest::keyClick(ip, key, modifiers);
        ASSERT_TRUE(WaitFor([&] { return !closer.shown.isEmpty(); }, 1000)) << key;
        EXPECT_FALSE(closer.shown.contains("SystemMenu")) << key;
        // The edit's own menu: "Select All" and its shortcut.
        EXPECT_FALSE(closer.items.filter(QRegularExpression("^Select All")).isEmpty()) << key;
    }
    // Alt+Space is the dialog's, whatever control has the focus. The edit's
    // menu, closed, gives the activation back to the dialog in its own time.
    ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 1000));
    ASSERT_TRUE(Activate(d));
    MenuCloser closer;
    QTest::keyClick(ip, Qt::Key_Space, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return !closer.shown.isEmpty(); }, 1000));
    EXPECT_EQ(closer.shown, QStringList({"SystemMenu"}));
}

namespace {
// FakeVersion is used as a plain function pointer and cannot capture anything, so the test hands
// it values and counts its calls through these globals.
int g_queries = 0;
uint8_t g_minor = 0;
int32_t g_release = 0;
HID_UART_STATUS FakeVersion(uint8_t* major, uint8_t* minor, int32_t* release) {
    ++g_queries;
    *major = 1;
    *minor = g_minor;
    *release = g_release;
    return HID_UART_SUCCESS;
}
} // namespace

TEST_F(MainDialogTest, AboutBoxShowsFreshVersionLinesEachTime) {
    const auto savedLib = CAboutDlg::s_libraryVersion;
    const auto savedHid = CAboutDlg::s_hidLibraryVersion;
    CAboutDlg::s_libraryVersion = &FakeVersion;
    CAboutDlg::s_hidLibraryVersion = &FakeVersion;

    CTamselDlg& d = ShowDialog();
    ModalCloser closer;
    QStringList lines;
    closer.onOpen = [&](QDialog* about) {
        for (const char* name : {"IDC_STATIC_LIB_VERSION", "IDC_STATIC_HID_VERSION"}) {
            lines << about->findChild<QLabel*>(name)->text();
        }
    };
    const struct {
        uint8_t minor;
        int32_t release;
    } runs[] = {{4, 1}, {4, 0}, {10, 1}, {2, 0}};
    for (const auto& run : runs) {
        g_minor = run.minor;
        g_release = run.release;
        d.OnSysCommand(IDM_ABOUTBOX, 0);
    }
    EXPECT_EQ(g_queries, 8);
    EXPECT_EQ(lines, QStringList({
                         "hiduart: Version 1.4 (Release)",
                         "emulated bench: Version 1.4 (Release)",
                         "hiduart: Version 1.4 (Debug)",
                         "emulated bench: Version 1.4 (Debug)",
                         "hiduart: Version 1.10 (Release)",
                         "emulated bench: Version 1.10 (Release)",
                         "hiduart: Version 1.2 (Debug)",
                         "emulated bench: Version 1.2 (Debug)",
                     }));
    CAboutDlg::s_libraryVersion = savedLib;
    CAboutDlg::s_hidLibraryVersion = savedHid;
}

TEST_F(MainDialogTest, AboutBoxLayoutAndLibraryFlag) {
    CAboutDlg about;
    about.OnInitDialog();
    EXPECT_EQ(about.windowTitle(), "About Ondaro");
    EXPECT_EQ(about.findChild<QLabel*>("IDC_STATIC_PRODUCT_LINE")->text(), "Ondaro  Version 1.2");
    auto* ok = about.findChild<QPushButton*>("IDOK");
    EXPECT_TRUE(ok->isDefault());
#ifdef NDEBUG
    EXPECT_EQ(about.findChild<QLabel*>("IDC_STATIC_LIB_VERSION")->text(),
              "hiduart: Version 1.0 (Release)");
#else
    EXPECT_EQ(about.findChild<QLabel*>("IDC_STATIC_LIB_VERSION")->text(),
              "hiduart: Version 1.0 (Debug)");
#endif
    // On the emulated bench, the bench is what lies beneath the library.
    EXPECT_EQ(about.findChild<QLabel*>("IDC_STATIC_HID_VERSION")->text(),
              QStringLiteral("emulated bench: Version %1.%2 (Release)")
                  .arg(sim::EmulatorTransport::kVersionMajor)
                  .arg(sim::EmulatorTransport::kVersionMinor));
    about.show();
    const QString file = OutputDir() + "/about-box.png";
    EXPECT_TRUE(about.grab().save(file)) << file.toStdString();
}

// Without the bench, the hidapi the process has loaded, not the one it was
// built against.
TEST(AboutBox, NamesTheLoadedHidapiWhereNoBenchStandsInForIt) {
    App();
    CAboutDlg about;
    about.OnInitDialog();
    const hid_api_version* running = hid_version();
    EXPECT_EQ(
        about.findChild<QLabel*>("IDC_STATIC_HID_VERSION")->text(),
        QStringLiteral("hidapi: Version %1.%2 (Release)").arg(running->major).arg(running->minor));
}

TEST_F(MainDialogTest, ClosingWhileConnectedDisconnectsBeforeReleasingNotifications) {
    auto bridge = AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    ClickConnect();
    // The rest of the test is about closing an open connection and would prove nothing without
    // one, hence ASSERT.
    ASSERT_EQ(d.m_connected, 1);
    ASSERT_TRUE(d.m_hDevNotify);

    // A failing close shows its box; the registration must still be held
    // then, as Disconnect runs first.
    bridge->faults().disableFails = true;
    bool registeredDuringDisconnect = false;
    // Samples the registration at the moment the error box would be on the screen. The flag starts
    // as false, so the test also fails if no box comes up at all.
    messages.onShow = [&](const QString&) { registeredDuringDisconnect = bool(d.m_hDevNotify); };
    d.OnClose();
    EXPECT_EQ(messages.texts.size(), 1);
    // value(0) gives an empty string when the list is empty, so a missing message fails the check
    // and does not crash the test.
    EXPECT_TRUE(messages.texts.value(0).startsWith("Failed to disconnect: "));
    EXPECT_TRUE(registeredDuringDisconnect);
    // A failed disconnect does not stop the close: the registration is released, the state returns
    // to disconnected and the read timer stops all the same.
    EXPECT_FALSE(d.m_hDevNotify);
    EXPECT_EQ(d.m_connected, 0);
    EXPECT_FALSE(d.IsTimerRunning(ID_TIMER_READ));
}

TEST_F(MainDialogTest, ClosingWhileDisconnectedClosesNothing) {
    auto bridge = AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    d.OnClose();
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_FALSE(d.m_hDevNotify);
    // With no connection open, closing must leave the bridge alone. Only the notification
    // registration is given up, and no message appears.
    EXPECT_TRUE(bridge->featureSets().empty());
}

TEST_F(MainDialogTest, ControlsSitWhereTheTemplatePutsThemWithoutOverlap) {
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    // The font's units, widened where a text would not fit them.
    ASSERT_TRUE(d.m_units.has_value());
    const ui::DialogUnits units = *d.m_units;
    const ui::DialogTemplate& tpl = ui::MainDialogTemplate();
    const ui::DialogUnits fontUnits(d.font());
    // Widening applies to the horizontal units only, so the width may exceed what the font alone
    // gives while the height must match it exactly.
    EXPECT_GE(units.ToPixelsX(tpl.width), fontUnits.ToPixelsX(tpl.width));
    EXPECT_EQ(units.ToPixelsY(tpl.height), fontUnits.ToPixelsY(tpl.height));
    EXPECT_EQ(d.size(), QSize(units.ToPixelsX(tpl.width), units.ToPixelsY(tpl.height)));

    std::vector<std::pair<int, QWidget*>> placed;
    // Limited to direct children so that the inner widgets of compound controls are not taken for
    // controls of the template.
    const QList<QWidget*> children = d.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const ui::ControlTemplate& c : tpl.controls) {
        // A group box encloses other controls and would fail the overlap check below by design.
        // Hidden controls are not laid out for the user to see.
        if (c.kind == ui::ControlKind::GroupBox || (c.flags & ui::kHidden) != 0) {
            continue;
        }
        const QRect expected = units.ToPixels(c.x, c.y, c.width, c.height);
        QWidget* widget = c.id != IDC_STATIC ? d.GetDlgItem(c.id) : nullptr;
        if (c.kind == ui::ControlKind::Label) {
            // Labels with the shared id IDC_STATIC cannot be looked up by id, so they are found by
            // their text and row. A label with an id of its own keeps the widget found above if no
            // text matches.
            for (QWidget* child : children) {
                auto* label = qobject_cast<QLabel*>(child);
                if (label && label->text() == c.text && label->y() == expected.y()) {
                    widget = label;
                }
            }
        }
        if (c.kind == ui::ControlKind::Separator) {
            for (QWidget* child : children) {
                // QLabel derives from QFrame, so a cast to QFrame would match the labels as well.
                // Comparing the exact class name finds the plain frame, and the QByteArray makes
                // it a comparison of contents and not of pointers.
                if (child->metaObject()->className() == QByteArray("QFrame")) {
                    widget = child;
                }
            }
        }
        ASSERT_NE(widget, nullptr) << c.number;
        EXPECT_EQ(widget->y(), expected.y()) << c.number;
        // The right edge is the fixed one for every kind of control. The left edge is checked only
        // for those that are not labels, as labels may grow that way.
        EXPECT_EQ(widget->geometry().right(), expected.right()) << c.number;
        if (c.kind == ui::ControlKind::Label) {
            // Labels may grow to the left to fit a wider desktop font.
            EXPECT_GE(widget->width(), expected.width()) << c.number;
            // Bounds the growth: with a template width of 60 pixels and a text of 80, up to 140 is
            // accepted.
            EXPECT_LE(widget->width(),
                      widget->fontMetrics().horizontalAdvance(c.text) + expected.width())
                << c.number;
        } else {
            EXPECT_EQ(widget->x(), expected.x()) << c.number;
        }
        EXPECT_TRUE(widget->isVisible()) << c.number;
        placed.emplace_back(c.number, widget);
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        EXPECT_TRUE(d.rect().contains(placed[i].second->geometry())) << placed[i].first;
        // Starting at i + 1 compares each pair once and no control with itself. Controls that
        // merely touch pass: one covering columns 0 to 9 does not intersect one starting at column
        // 10.
        for (size_t j = i + 1; j < placed.size(); ++j) {
            EXPECT_FALSE(placed[i].second->geometry().intersects(placed[j].second->geometry()))
                << placed[i].first << " overlaps " << placed[j].first;
        }
    }
    // The status bar runs along the bottom edge, below every visible control.
    const QRect bar = d.m_statusBar->geometry();
    EXPECT_EQ(bar.bottom(), d.rect().bottom());
    EXPECT_EQ(bar.width(), d.width());
    for (const auto& [number, widget] : placed) {
        EXPECT_FALSE(widget->geometry().intersects(bar)) << number;
    }

    const QString file = OutputDir() + "/main-dialog.png";
    EXPECT_TRUE(d.grab().save(file)) << file.toStdString();
}

TEST_F(MainDialogTest, InputsAreNamedByTheirLabels) {
    CTamselDlg& d = ShowDialog();
    EXPECT_EQ(d.GetDlgItem(IDC_EDIT_IP)->accessibleName(), "IP-Adr.:");
    EXPECT_EQ(d.GetDlgItem(IDC_EDIT_MASK)->accessibleName(), "Subnet Mask:");
    EXPECT_EQ(d.GetDlgItem(IDC_EDIT_GATEWAY)->accessibleName(), "Gateway Adr.:");
    EXPECT_EQ(d.GetDlgItem(IDC_COMBO_DHCP)->accessibleName(), "DHCP:");
    // Displays get their caption as description and not as name, because a QLabel offers its own
    // text as its name. Setting a name would hide the displayed value from a screen reader.
    EXPECT_EQ(d.GetDlgItem(IDC_STATIC_MAC)->accessibleDescription(), "MAC Adr.:");
    EXPECT_EQ(d.GetDlgItem(IDC_STATIC_MANUFACTURER)->accessibleDescription(), "Manufacturer:");
    auto* display = qobject_cast<QLabel*>(d.GetDlgItem(IDC_STATIC_IP));
    // Plain text makes a value containing markup characters appear literally.
    EXPECT_EQ(display->textFormat(), Qt::PlainText);
    EXPECT_EQ(display->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(display->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
}
