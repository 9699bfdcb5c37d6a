// The dialog as a user sees it connected to the demo bench's first device,
// with and without the raw-traffic view; the pictures are also the ones the
// README shows.
#include "DialogFixture.h"

#include "gui/ControlIds.h"
#include "gui/HexEdit.h"
#include "gui/platform/WinComboBox.h"

#include <QDir>
#include <QTest>

using namespace testing_support;

namespace {

QString OutputFile(const char* name) {
    const QString dir = qEnvironmentVariable("ONDARO_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

// The dialog shown on the demo bench, with boxes and sleeps recorded.
class ConnectedScreenshot : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App(); }
    void SetUp() override { dlg.show(); }
    void TearDown() override { dlg.done(0); }

    BenchWiring wiring{sim::Bench::MakeDefault()};
    MessageRecorder messages;
    SleepRecorder sleeps{wiring.bench()};
    CTamselDlg dlg;
};

TEST_F(ConnectedScreenshot, ShowsTheDeviceSettingsAfterConnecting) {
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

    const QString file = OutputFile("dialog-connected.png");
    EXPECT_TRUE(dlg.grab().save(file)) << file.toStdString();
}

// A query typed into the transmit box by hand, and the device's answer in
// the receive view below the connect sequence's answers.
TEST_F(ConnectedScreenshot, ShowsTheRawTrafficOfATypedQuery) {
    dlg.OnSysCommand(CTamselDlg::IDM_RAWTRAFFIC, 0);
    QTest::mouseClick(dlg.GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return dlg.GetDlgItemText(IDC_STATIC_GATEWAY) != ""; }));

    QWidget* box = dlg.GetDlgItem(IDC_EDIT_TRANSMIT);
    QTest::keyClicks(box, "U2XK1NWP2?");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::mouseClick(dlg.GetDlgItem(IDC_BUTTON_TRANSMIT), Qt::LeftButton);
    // The device has answered the MAC query twice: at connecting and now.
    const auto received = [&] { return QString::fromStdString(KeptBytes(*dlg.m_editReceive)); };
    ASSERT_TRUE(WaitFor([&] { return received().count(QStringLiteral("NWP2=")) == 2; }));
    EXPECT_TRUE(dlg.m_editReceive->isVisible());
    EXPECT_TRUE(messages.texts.isEmpty());
    // The picture shows the view once its redraw has run.
    ASSERT_TRUE(WaitFor([&] { return !dlg.m_editReceive->TextIsBehind(); }));

    const QString file = OutputFile("dialog-raw-traffic.png");
    EXPECT_TRUE(dlg.grab().save(file)) << file.toStdString();
}
