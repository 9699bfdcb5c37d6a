// The dialog as a user sees it connected to the demo bench's first device;
// the picture is also the one the README shows.
#include "DialogFixture.h"

#include "gui/platform/WinComboBox.h"
#include "gui/ControlIds.h"

#include <QDir>
#include <QTest>

using namespace testing_support;

TEST(ConnectedScreenshot, ShowsTheDeviceSettingsAfterConnecting) {
    App();
    BenchWiring wiring(sim::Bench::MakeDefault());
    MessageRecorder messages;
    SleepRecorder sleeps{wiring.bench()};
    CTamselDlg dlg;
    dlg.show();

    QTest::mouseClick(dlg.GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
    const sim::NetworkSettings expected = sim::Bench::xkvDevice(*wiring.bench().at(0))->settings();
    ASSERT_TRUE(WaitFor([&] {
        return dlg.GetDlgItemText(IDC_STATIC_DHCP) != "" &&
               dlg.GetDlgItemText(IDC_STATIC_GATEWAY) != "";
    }));
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATIC_IP).toStdString(), expected.ipAddress);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_IP).toStdString(), expected.ipAddress);
    EXPECT_EQ(dlg.GetDlgItemText(IDC_STATIC_MAC).toStdString(),
              QString::fromStdString(expected.macAddress).toUpper().toStdString());
    EXPECT_TRUE(messages.texts.isEmpty());

    const QString dir = qEnvironmentVariable("ONDARO_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    const QString file = dir + "/dialog-connected.png";
    EXPECT_TRUE(dlg.grab().save(file)) << file.toStdString();
    dlg.done(0);
}
