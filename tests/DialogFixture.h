// Shared fixture of the dialog tests: the real dialog on an emulated bench,
// with message boxes and sleeps recorded instead of shown and slept.
#pragma once

#include "WaitFor.h"
#include "gui/ControlIds.h"
#include "gui/HexEdit.h"
#include "gui/StatusBar.h"
#include "gui/TamselDlg.h"
#include "gui/bench/BenchWiring.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/Sleep.h"
#include "gui/platform/WinComboBox.h"
#include "sim/Bench.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace testing_support {

using gui::bench::BenchWiring;

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "tamsel";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The items of a combo box, top first.
inline QStringList Items(const platform::WinComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) {
        items << combo->itemText(i);
    }
    return items;
}

inline void ProcessPostedEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class MessageRecorder {
public:
    MessageRecorder()
        : m_hook([this](QWidget*, const QString& text) {
              texts.append(text);
              if (onShow) {
                  onShow(text);
              }
          }) {}
    QStringList texts;
    std::function<void(const QString&)> onShow;
    // Questions asked, and the answer each gets: No unless a test says.
    QStringList questions;
    bool answerYes = false;

private:
    platform::ScopedMessageBoxHook m_hook;
    platform::ScopedQuestionHook m_questionHook{[this](QWidget*, const QString& text) {
        questions.append(text);
        return answerYes;
    }};
};

// Records each sleep instead of sleeping; the bench's time passes as it
// would while the program's thread slept.
class SleepRecorder {
public:
    explicit SleepRecorder(sim::Bench& bench)
        : m_hook([this, &bench](unsigned ms) {
              sleeps.push_back(ms);
              bench.advance(std::chrono::milliseconds(ms));
          }) {}
    std::vector<unsigned> sleeps;
    unsigned total() const { return std::accumulate(sleeps.begin(), sleeps.end(), 0u); }

private:
    platform::ScopedSleepHook m_hook;
};

// The bytes that went out on a bridge's UART, as text with CR shown as "\r".
inline std::string Sent(const sim::EmulatedBridge& bridge) {
    return std::string(bridge.transmitted().begin(), bridge.transmitted().end());
}

// Every byte the receive view keeps, oldest first.
inline std::string KeptBytes(const CHexEdit& view) {
    std::string bytes;
    for (const monitor::Chunk& chunk : view.m_chunks) {
        bytes.append(chunk.begin(), chunk.end());
    }
    return bytes;
}

// Base for tests that run the real dialog on a bench.
class DialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { App(); }

    // A bench with bridges of the given serial numbers, each with an XKV
    // device; call before ShowDialog.
    std::shared_ptr<sim::EmulatedBridge> AddBridge(const std::string& serial,
                                                   const std::string& product = "XKV 100") {
        sim::Bench::BridgeSetup setup;
        setup.serialNumber = serial;
        setup.product = product;
        return wiring.bench().addXkvBridge(setup, sim::Bench::defaultNetworkSettings(1));
    }

    CTamselDlg& ShowDialog() {
        dlg = std::make_unique<CTamselDlg>();
        dlg->show();
        return *dlg;
    }

    // Clicks the Connect box as a user would; the connection must hold.
    void ClickConnect() {
        QTest::mouseClick(dlg->GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
        EXPECT_EQ(dlg->m_connected, 1);
    }

    void Click(int id) { QTest::mouseClick(dlg->GetDlgItem(id), Qt::LeftButton); }

    // Connected by a click on Connect to a new bridge with an XKV device,
    // the answers to the connect query polled and shown, and the bridge's
    // log, the sleeps and the boxes of connecting cleared.
    CTamselDlg& ConnectedTo(const std::string& serial = "1001") {
        bridge = AddBridge(serial);
        CTamselDlg& d = ShowDialog();
        d.m_comboDevices->SelectString(QString::fromStdString(serial));
        ClickConnect();
        d.OnTimer(ID_TIMER_READ);
        bridge->clearLog();
        sleeps.sleeps.clear();
        messages.texts.clear();
        return d;
    }

    static bool IsConnected(CTamselDlg& d) {
        return d.m_connected != 0 && d.IsDlgButtonChecked(IDC_CHECK_CONNECT) &&
               d.GetDlgItemText(IDC_CHECK_CONNECT) == "&Disconnect" &&
               d.IsTimerRunning(ID_TIMER_READ) &&
               d.m_statusBar->GetPaneText(0).startsWith("Connected to ") &&
               !d.GetDlgItem(IDC_COMBO_DEVICES)->isEnabled();
    }

    static bool IsDisconnected(CTamselDlg& d) {
        return d.m_connected == 0 && !d.IsDlgButtonChecked(IDC_CHECK_CONNECT) &&
               d.GetDlgItemText(IDC_CHECK_CONNECT) == "&Connect" &&
               !d.IsTimerRunning(ID_TIMER_READ) &&
               d.m_statusBar->GetPaneText(0) == "Not Connected" &&
               d.GetDlgItem(IDC_COMBO_DEVICES)->isEnabled() &&
               !d.GetDlgItem(IDC_BUTTON_REFRESH)->isEnabled();
    }

    // Bytes the device sends, given the time they take to reach the program
    // as on a real bridge: 87 us each on the line at 115200 baud, then the
    // next input report.
    // The bytes come in at the line rate while the library's reader drains
    // them, as it does in real time: in spans shorter than the kernel's
    // queue of 63 reports lasts.
    void Arrive(sim::EmulatedBridge& target, const std::vector<uint8_t>& bytes) {
        constexpr std::chrono::microseconds kSpan{32'000};
        target.receiveOnUart(bytes);
        auto left = std::chrono::microseconds(87 * bytes.size()) + std::chrono::milliseconds(2);
        for (; left > kSpan; left -= kSpan) {
            wiring.bench().advance(kSpan);
        }
        wiring.bench().advance(left);
    }

    template <typename T> T* Find(const char* objectName) {
        return dlg->findChild<T*>(QString::fromLatin1(objectName));
    }

    void TearDown() override {
        if (dlg) {
            dlg->done(0);
            dlg.reset();
        }
    }

    BenchWiring wiring{std::make_unique<sim::Bench>(std::make_shared<sim::ManualClock>())};
    MessageRecorder messages;
    SleepRecorder sleeps{wiring.bench()};
    std::unique_ptr<CTamselDlg> dlg;
    // The bridge of ConnectedTo.
    std::shared_ptr<sim::EmulatedBridge> bridge;
};

} // namespace testing_support
