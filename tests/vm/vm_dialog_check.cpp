// The dialog, offscreen, on a bridge that the real kernel serves: hidapi
// on /dev/hidrawN, the production sleeps, udev where it runs.
#include "UhidServer.h"
#include "WaitFor.h"
#include "bridge/HidTransport.h"
#include "bridge/ReportCodec.h"
#include "gui/ControlIds.h"
#include "gui/StatusBar.h"
#include "gui/TamselDlg.h"
#include "gui/allbridges/AllBridgesWindow.h"
#include "gui/platform/DeviceNotification.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/UdevNotifier.h"
#include "gui/platform/WinComboBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <array>

#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>
#include <libudev.h>
#include <memory>
#include <poll.h>

namespace {

using testing_support::WaitFor;

// Any value but "1", or none, counts as no udev; the checks that depend on its events are then
// left out.
bool UdevRuns() {
    return qEnvironmentVariable("ONDARO_VM_UDEV") == "1";
}

// Gives each test a dialog's surroundings: the transport, the source of device events and a record
// of the message boxes. The dialog itself is made by the test, after its server is ready, and
// taken down here.
class Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        bridge::SetHidTransport(nullptr);
        // Started and registered before any test makes its dialog, so the source is in place when
        // the dialog comes up.
        notifier.Start();
        platform::SetDeviceEventSource(&notifier);
    }
    void TearDown() override {
        // The dialog goes first, while the event source is still registered and the notifier
        // alive. A test that failed before making one leaves the pointer empty.
        if (dlg) {
            dlg->done(0);
            dlg.reset();
        }
        platform::SetDeviceEventSource(nullptr);
    }

    // True once all five displays hold some text; their content is compared by the test. The
    // dialog must exist.
    bool FieldsFilled() const {
        for (int id : {IDC_STATIC_IP, IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY,
                       IDC_STATIC_DHCP}) {
            if (dlg->GetDlgItemText(id).isEmpty()) {
                return false;
            }
        }
        return true;
    }

    // Texts of the message boxes, in order. The hook below writes into this list, so it is
    // declared first and thereby destroyed after the hook.
    QStringList messages;
    platform::ScopedMessageBoxHook hook{
        [this](QWidget*, const QString& text) { messages.append(text); }};
    platform::UdevNotifier notifier;
    std::unique_ptr<CTamselDlg> dlg;
};

TEST_F(Dialog, ConnectsSetsRefreshesAndNoticesTheUnplug) {
    vm::UhidServer server({"--bridges", "2"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const QMap<QString, QString> device = server.values("settings 2");

    dlg = std::make_unique<CTamselDlg>();
    dlg->show();
    ASSERT_TRUE(WaitFor([&] { return dlg->m_comboDevices->count() >= 2; }, 5'000))
        << "the device list holds " << dlg->m_comboDevices->count() << " bridges";
    // The second entry is chosen by its serial, so the test does not hang on the order of the
    // list.
    dlg->m_comboDevices->SelectString("1002");
    QTest::mouseClick(dlg->GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
    // The connection must stand as soon as the click returns, while the five values are given time
    // to arrive from the device.
    ASSERT_EQ(dlg->m_connected, 1) << messages.join("\n").toStdString();
    ASSERT_TRUE(WaitFor([&] { return FieldsFilled(); }, 10'000))
        << "the five displays stayed empty";
    EXPECT_EQ(dlg->GetDlgItemText(IDC_STATIC_IP), device["ip"]);
    EXPECT_EQ(dlg->GetDlgItemText(IDC_STATIC_MASK), device["mask"]);
    EXPECT_EQ(dlg->GetDlgItemText(IDC_STATIC_GATEWAY), device["gateway"]);
    // The dialog shows the addresses with the device's own commas, so only the MAC needs
    // adjusting, to capitals.
    EXPECT_EQ(dlg->GetDlgItemText(IDC_STATIC_MAC), device["mac"].toUpper());
    EXPECT_EQ(dlg->m_statusBar->GetPaneText(0), "Connected to 1002");

    dlg->SetDlgItemText(IDC_EDIT_IP, "10,0,0,77");
    dlg->SetDlgItemText(IDC_EDIT_GATEWAY, "10,0,0,7");
    QTest::mouseClick(dlg->GetDlgItem(IDC_BUTTON_SET_TO_DEVICE), Qt::LeftButton);
    // Asked of the server right after the click: the settings have to be on the device by the time
    // the button's handler is done.
    const QMap<QString, QString> after = server.values("settings 2");
    EXPECT_EQ(after["ip"], "10,0,0,77");
    EXPECT_EQ(after["gateway"], "10,0,0,7");

    // Emptied first, so that the address seen next can only have come from the refresh.
    dlg->SetDlgItemText(IDC_STATIC_IP, "");
    QTest::mouseClick(dlg->GetDlgItem(IDC_BUTTON_REFRESH), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return dlg->GetDlgItemText(IDC_STATIC_IP) == "10,0,0,77"; }, 10'000))
        << "Refresh shows " << dlg->GetDlgItemText(IDC_STATIC_IP).toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();

    server.command("unplug 2");
    EXPECT_TRUE(WaitFor(
        [&] {
            // All three signs of a lost connection must hold at once: the state, the caption of
            // the button and the status bar.
            return dlg->m_connected == 0 && dlg->GetDlgItemText(IDC_CHECK_CONNECT) == "&Connect" &&
                   dlg->m_statusBar->GetPaneText(0) == "Not Connected";
        },
        5'000))
        << "still " << dlg->m_statusBar->GetPaneText(0).toStdString();
    EXPECT_EQ(dlg->m_comboDevices->findText("1002"), -1) << "the unplugged bridge is still listed";

    if (!UdevRuns()) {
        return;
    }
    // Only udev can tell the dialog of an arrival while nobody opens the list.
    server.command("plug 2");
    EXPECT_TRUE(WaitFor([&] { return dlg->m_comboDevices->findText("1002") >= 0; }, 5'000))
        << "the plugged bridge did not appear in the list";
}

// The All Bridges window on four bridges that the kernel serves: each read
// when it opens, then a plan of new addresses for two of them applied and
// read back, each device's own values as its row says.
TEST_F(Dialog, AllBridgesReadsFourBridgesAndAppliesAPlanToTwo) {
    constexpr int kBridges = 4;
    vm::UhidServer server({"--bridges", QString::number(kBridges)});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();

    allbridges::AllBridgesWindow window([] { return QString(); });
    window.show();
    allbridges::BridgeTableModel& model = window.model();
    const auto rowOf = [&](const QString& serial) {
        for (std::size_t row = 0; row < model.rows().size(); ++row) {
            if (model.row(row).serial == serial) {
                return static_cast<int>(row);
            }
        }
        return -1;
    };
    const auto text = [&](int row, int column) {
        return model.index(row, column).data().toString();
    };
    // The device's dotted address from tamsel-uhid's "10,0,0,20".
    const auto dotted = [](QString ip) { return ip.replace(',', '.'); };
    const auto allRead = [&] {
        if (window.isBusy() || model.rowCount() != kBridges) {
            return false;
        }
        for (int bridge = 1; bridge <= kBridges; ++bridge) {
            const int row = rowOf(server.serial(bridge));
            if (row < 0 || text(row, allbridges::kIp).isEmpty()) {
                return false;
            }
        }
        return true;
    };
    const auto shown = [&] {
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            rows.append(QStringLiteral("%1 %2 %3 (%4)")
                            .arg(text(row, allbridges::kSerial), text(row, allbridges::kIp),
                                 text(row, allbridges::kState), text(row, allbridges::kMessage)));
        }
        return rows.join("; ").toStdString();
    };
    QElapsedTimer reading;
    reading.start();
    ASSERT_TRUE(WaitFor(allRead, 20'000)) << "the rows: " << shown();
    std::printf("%s the All Bridges window read %d bridges in %lld ms\n",
                qPrintable(vm::figurePrefix()), kBridges,
                static_cast<long long>(reading.elapsed()));

    std::array<QMap<QString, QString>, kBridges + 1> before;
    for (int bridge = 1; bridge <= kBridges; ++bridge) {
        before[bridge] = server.values(QStringLiteral("settings %1").arg(bridge));
        const int row = rowOf(server.serial(bridge));
        std::printf("bridge %d (%s): expected IP %s, seen %s, state %s\n", bridge,
                    qPrintable(server.serial(bridge)), qPrintable(dotted(before[bridge]["ip"])),
                    qPrintable(text(row, allbridges::kIp)),
                    qPrintable(text(row, allbridges::kState)));
        EXPECT_EQ(text(row, allbridges::kIp), dotted(before[bridge]["ip"]));
        EXPECT_EQ(text(row, allbridges::kMac), before[bridge]["mac"].toUpper());
        EXPECT_EQ(text(row, allbridges::kState), "ready");
    }

    // New addresses for bridges 2 and 4, in their own subnets: the last
    // number moved to 200 and up.
    QMap<int, QString> planned;
    for (int bridge : {2, 4}) {
        QStringList parts = dotted(before[bridge]["ip"]).split('.');
        ASSERT_EQ(parts.size(), 4) << before[bridge]["ip"].toStdString();
        parts[3] = QString::number(200 + bridge);
        planned[bridge] = parts.join('.');
        const int row = rowOf(server.serial(bridge));
        ASSERT_TRUE(
            model.setData(model.index(row, allbridges::kPlanIp), planned[bridge], Qt::EditRole));
        EXPECT_TRUE(model.row(row).problems.isEmpty())
            << model.row(row).problems.values().join("; ").toStdString();
    }
    QElapsedTimer applying;
    applying.start();
    window.apply();
    ASSERT_TRUE(WaitFor([&] { return !window.isBusy(); }, 30'000)) << "the rows: " << shown();
    std::printf("%s the All Bridges window applied 2 rows in %lld ms\n",
                qPrintable(vm::figurePrefix()), static_cast<long long>(applying.elapsed()));

    for (int bridge = 1; bridge <= kBridges; ++bridge) {
        const QMap<QString, QString> after =
            server.values(QStringLiteral("settings %1").arg(bridge));
        const QString expected = planned.value(bridge, dotted(before[bridge]["ip"]));
        const int row = rowOf(server.serial(bridge));
        const QString state = planned.contains(bridge) ? "ok" : "ready";
        std::printf("bridge %d: expected IP %s and %s; the device holds %s, the row shows %s "
                    "and %s\n",
                    bridge, qPrintable(expected), qPrintable(state),
                    qPrintable(dotted(after["ip"])), qPrintable(text(row, allbridges::kIp)),
                    qPrintable(text(row, allbridges::kState)));
        EXPECT_EQ(dotted(after["ip"]), expected);
        EXPECT_EQ(text(row, allbridges::kIp), expected);
        EXPECT_EQ(text(row, allbridges::kState), state)
            << text(row, allbridges::kMessage).toStdString();
        // Only the address was planned: the rest as it was.
        EXPECT_EQ(after["mask"], before[bridge]["mask"]);
        EXPECT_EQ(after["gateway"], before[bridge]["gateway"]);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    window.close();
}

// One deleter for the three libudev types, each of which is reference counted and has its own
// unref. unique_ptr does not call it for a null pointer.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

// The next event of a hidraw node: its action and device node, if it
// carries one; empty when none came in time.
std::pair<std::string, std::string> NextEvent(udev_monitor* monitor, int timeoutMs) {
    pollfd fd{udev_monitor_get_fd(monitor), POLLIN, 0};
    // Zero is a timeout and a negative result an error; both give an empty pair, which fails the
    // comparison in the caller.
    if (poll(&fd, 1, timeoutMs) <= 0) {
        return {};
    }
    std::unique_ptr<udev_device, UdevDeleter> device(udev_monitor_receive_device(monitor));
    if (!device) {
        return {};
    }
    // The texts belong to the device, which is released on return, so they are copied into
    // strings. A missing node becomes an empty string, as a std::string must not be built from
    // null.
    const char* node = udev_device_get_devnode(device.get());
    return {udev_device_get_action(device.get()), node ? node : ""};
}

TEST(Udev, TellsOfArrivalAndRemovalWithTheDeviceNode) {
    if (!UdevRuns()) {
        GTEST_SKIP() << "udevd does not run here";
    }
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    // "udev" subscribes to the events that udevd sends on after its rules have run, not to the
    // kernel's raw ones.
    std::unique_ptr<udev_monitor, UdevDeleter> monitor(
        udev_monitor_new_from_netlink(context.get(), "udev"));
    ASSERT_TRUE(monitor);
    udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr);
    // The filter is set before this and the server is started after it; an "add" sent before the
    // monitor listens would be lost.
    ASSERT_EQ(udev_monitor_enable_receiving(monitor.get()), 0);

    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const std::string node = server.node(1).toStdString();
    EXPECT_EQ(NextEvent(monitor.get(), 5'000), std::make_pair(std::string("add"), node));
    server.command("unplug 1");
    const auto removal = NextEvent(monitor.get(), 5'000);
    EXPECT_EQ(removal.first, "remove");
    std::printf("vm-figure: a udev \"remove\" event of a hidraw node carries its device node: %s\n",
                removal.second.empty() ? "no" : ("yes (" + removal.second + ")").c_str());
    // The program assumes it does; without it, the node is rebuilt from the
    // kernel's name.
    EXPECT_EQ(!removal.second.empty(), bridge::report::kUdevRemoveCarriesDevnode);
    EXPECT_EQ(removal.second, node);
}

} // namespace

int main(int argc, char** argv) {
    // Takes the character encoding from the environment, which the conversion of serial numbers
    // outside ASCII depends on.
    std::setlocale(LC_CTYPE, "");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
