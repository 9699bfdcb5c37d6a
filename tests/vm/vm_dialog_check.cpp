// The dialog, offscreen, on a bridge that the real kernel serves: hidapi
// on /dev/hidrawN, the production sleeps, udev where it runs.
#include "UhidServer.h"
#include "WaitFor.h"
#include "bridge/HidTransport.h"
#include "gui/ControlIds.h"
#include "gui/StatusBar.h"
#include "gui/TamselDlg.h"
#include "gui/platform/DeviceNotification.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/UdevNotifier.h"
#include "gui/platform/WinComboBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <clocale>
#include <gtest/gtest.h>

namespace {

using testing_support::WaitFor;

class Dialog : public ::testing::Test {
protected:
    void SetUp() override {
        bridge::SetHidTransport(nullptr);
        notifier.Start();
        platform::SetDeviceEventSource(&notifier);
    }
    void TearDown() override {
        if (dlg) {
            dlg->done(0);
            dlg.reset();
        }
        platform::SetDeviceEventSource(nullptr);
    }

    bool FieldsFilled() const {
        for (int id : {IDC_STATIC_IP, IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY,
                       IDC_STATIC_DHCP}) {
            if (dlg->GetDlgItemText(id).isEmpty()) {
                return false;
            }
        }
        return true;
    }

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
    dlg->m_comboDevices->SelectString("1002");
    QTest::mouseClick(dlg->GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
    ASSERT_EQ(dlg->m_connected, 1) << messages.join("\n").toStdString();
    ASSERT_TRUE(WaitFor([&] { return FieldsFilled(); }, 10'000))
        << "the five displays stayed empty";
    EXPECT_EQ(dlg->GetDlgItemText(IDC_STATIC_IP), device["ip"]);
    EXPECT_EQ(dlg->GetDlgItemText(IDC_STATIC_MASK), device["mask"]);
    EXPECT_EQ(dlg->GetDlgItemText(IDC_STATIC_GATEWAY), device["gateway"]);
    EXPECT_EQ(dlg->GetDlgItemText(IDC_STATIC_MAC), device["mac"].toUpper());
    EXPECT_EQ(dlg->m_statusBar->GetPaneText(0), "Connected to 1002");

    dlg->SetDlgItemText(IDC_EDIT_IP, "10,0,0,77");
    dlg->SetDlgItemText(IDC_EDIT_GATEWAY, "10,0,0,7");
    QTest::mouseClick(dlg->GetDlgItem(IDC_BUTTON_SET_TO_DEVICE), Qt::LeftButton);
    const QMap<QString, QString> after = server.values("settings 2");
    EXPECT_EQ(after["ip"], "10,0,0,77");
    EXPECT_EQ(after["gateway"], "10,0,0,7");

    dlg->SetDlgItemText(IDC_STATIC_IP, "");
    QTest::mouseClick(dlg->GetDlgItem(IDC_BUTTON_REFRESH), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return dlg->GetDlgItemText(IDC_STATIC_IP) == "10,0,0,77"; }, 10'000))
        << "Refresh shows " << dlg->GetDlgItemText(IDC_STATIC_IP).toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();

    server.command("unplug 2");
    EXPECT_TRUE(WaitFor(
        [&] {
            return dlg->m_connected == 0 && dlg->GetDlgItemText(IDC_CHECK_CONNECT) == "&Connect" &&
                   dlg->m_statusBar->GetPaneText(0) == "Not Connected";
        },
        5'000))
        << "still " << dlg->m_statusBar->GetPaneText(0).toStdString();
    EXPECT_EQ(dlg->m_comboDevices->findText("1002"), -1) << "the unplugged bridge is still listed";
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
