// Faults on the bench, through the real dialog: a bridge pulled out in the
// middle of a command sequence, a long run of arrivals and removals, and a
// device that streams noise for a minute.
#include "DialogFixture.h"

#include "bridge/ReportCodec.h"
#include "gui/ControlIds.h"
#include "gui/HexEdit.h"
#include "gui/StatusBar.h"
#include "gui/platform/Sleep.h"
#include "gui/platform/WinComboBox.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace testing_support;

namespace {

// What the five displays, the three edits and the DHCP box show.
std::vector<QString> Shown(CTamselDlg& d) {
    std::vector<QString> shown;
    for (int id : {IDC_STATIC_IP, IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY,
                   IDC_STATIC_DHCP, IDC_EDIT_IP, IDC_EDIT_MASK, IDC_EDIT_GATEWAY, IDC_COMBO_DHCP}) {
        shown.push_back(d.GetDlgItemText(id));
    }
    return shown;
}

long ResidentBytes() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// AddressSanitizer keeps freed memory in quarantine, so the resident size
// grows under it whatever the program does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

class FaultTest : public DialogTest {
protected:
    CTamselDlg& Connected() {
        CTamselDlg& d = ConnectedTo("1001");
        EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_IP), "10,0,0,20");
        return d;
    }
};

// Pulled out after the second command of the query (Refresh) or of the apply
// (Set to Device). Either the failure boxes return at once, or, as a real box
// does, each runs the event loop and so handles the removal while it is open.
class UnplugMidSequenceTest : public FaultTest,
                              public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(UnplugMidSequenceTest, ShowsOneBoxPerFailedWriteUntilTheRemovalIsHandled) {
    const auto [apply, boxRunsEventLoop] = GetParam();
    CTamselDlg& d = Connected();
    const int commands = apply ? 4 : 6;
    const std::string firstTwo =
        apply ? "U2XK1NWP5=1\rU2XK1NWP1=10,0,0,20\r" : "U2XK1DRI=1\rU2XK1NWP1?\r";

    int paced = 0;
    platform::ScopedSleepHook unplugger([&](unsigned) {
        if (++paced == 2) {
            wiring.bench().unplug("1001");
        }
    });
    if (boxRunsEventLoop) {
        messages.onShow = [](const QString&) { ProcessPostedEvents(); };
    }
    QElapsedTimer elapsed;
    elapsed.start();
    Click(apply ? IDC_BUTTON_SET_TO_DEVICE : IDC_BUTTON_REFRESH);
    ProcessPostedEvents();

    // The emulated bridge never waits, so anything near one write timeout
    // (2 s) is the program waiting on a bridge that is gone.
    EXPECT_LT(elapsed.elapsed(), 1000);
    EXPECT_EQ(Sent(*bridge), firstTwo);
    // A box that runs the event loop lets the removal disconnect at the first
    // failure, and the commands after it are skipped; a box that returns at
    // once shows one per command left.
    const qsizetype expectedBoxes = boxRunsEventLoop ? 1 : commands - 2;
    EXPECT_EQ(messages.texts, QStringList(expectedBoxes, "Failed to transmit : Write error"));

    EXPECT_TRUE(IsDisconnected(d));
    EXPECT_EQ(d.GetDlgItemText(IDC_CHECK_CONNECT), "&Connect");
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"<No Device Found>"}));
    EXPECT_FALSE(d.GetDlgItem(IDC_CHECK_CONNECT)->isEnabled());

    // Plugged in again, it can be used at once.
    messages.onShow = nullptr;
    wiring.bench().plug("1001");
    ProcessPostedEvents();
    Click(IDC_CHECK_CONNECT);
    EXPECT_EQ(d.m_connected, 1);
    EXPECT_EQ(d.m_statusBar->GetPaneText(0), "Connected to 1001");
}

INSTANTIATE_TEST_SUITE_P(QueryOrApply, UnplugMidSequenceTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Apply" : "Query") +
                                    (std::get<1>(info.param) ? "BoxRunsEventLoop" : "BoxReturns");
                         });

TEST_F(FaultTest, AThousandArrivalsAndRemovalsLeaveTheListAndTheRulesRight) {
    CTamselDlg& d = ShowDialog();
    sim::Bench& bench = wiring.bench();
    std::mt19937 rng(7);
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(rng() % count); };

    // What the dialog must show for the bench as it is now.
    const auto listMatchesBench = [&] {
        QStringList plugged;
        for (const auto& b : bench.bridges()) {
            if (b->plugged()) {
                plugged << QString::fromStdString(b->identity().serialNumber);
            }
        }
        const QStringList expected =
            plugged.isEmpty() ? QStringList({"<No Device Found>"}) : plugged;
        return Items(d.m_comboDevices) == expected && d.m_deviceCount == plugged.size() &&
               d.GetDlgItem(IDC_CHECK_CONNECT)->isEnabled() == !plugged.isEmpty();
    };

    int events = 0;
    while (events < 1000) {
        std::vector<std::size_t> plugged, unplugged;
        for (std::size_t i = 0; i < bench.size(); ++i) {
            (bench.at(i)->plugged() ? plugged : unplugged).push_back(i);
        }
        switch (pick(4)) {
        case 0:
            if (bench.size() < 8) {
                bench.addBridgeWithNextSerial(pick(2) == 0);
                ++events;
            }
            break;
        case 1:
            if (!unplugged.empty()) {
                events += bench.plugAt(unplugged[pick(unplugged.size())]) ? 1 : 0;
            }
            break;
        case 2:
            if (!plugged.empty()) {
                events += bench.unplugAt(plugged[pick(plugged.size())]) ? 1 : 0;
            }
            break;
        default:
            // Gone for good: a plugged bridge is announced as removed.
            if (!plugged.empty()) {
                events += bench.removeAt(plugged[pick(plugged.size())]) ? 1 : 0;
            }
            break;
        }
        // Events pile up now and then before the loop gets to them.
        if (pick(4) == 0) {
            ProcessPostedEvents();
            ASSERT_TRUE(listMatchesBench()) << "after " << events << " events";
        }
    }
    ProcessPostedEvents();

    EXPECT_TRUE(listMatchesBench()) << Items(d.m_comboDevices).join(' ').toStdString();
    EXPECT_TRUE(IsDisconnected(d));
    EXPECT_TRUE(messages.texts.isEmpty());
    ASSERT_NE(d.m_deviceCount, 0) << "the seed leaves no bridge to connect to";
    Click(IDC_CHECK_CONNECT);
    EXPECT_EQ(d.m_connected, 1);
    EXPECT_EQ(d.m_statusBar->GetPaneText(0), "Connected to " + d.m_comboDevices->GetWindowText());
}

TEST_F(FaultTest, AMinuteOfNoiseKeepsTheViewBoundedTheDisplaysAndTheMemoryAsTheyWere) {
    CTamselDlg& d = Connected();
    const std::vector<QString> before = Shown(d);
    ASSERT_GT(d.m_editReceive->m_maxSize, 0);

    // 60 s at 11,520 bytes/s. No 'W', so no line can hold a key; stretches
    // without any CR make lines far longer than the kept tail.
    constexpr std::size_t kTotal = 60 * 11'520;
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::size_t sent = 0;
    std::size_t withoutCrLeft = 0;
    qsizetype longestTail = 0;
    long warmResident = 0;
    int polls = 0;
    while (sent < kTotal) {
        if (withoutCrLeft == 0 && rng() % 64 == 0) {
            withoutCrLeft = 5'000 + rng() % 20'000;
        }
        std::vector<uint8_t> batch(
            std::min<std::size_t>(rng() % bridge::report::kFifoSize + 1, kTotal - sent));
        for (uint8_t& byte : batch) {
            byte = static_cast<uint8_t>(anyByte(rng));
            if (byte == 'W') {
                byte = 'w';
            }
            if (withoutCrLeft != 0) {
                --withoutCrLeft;
                if (byte == '\r') {
                    byte = '\n';
                }
            }
        }
        Arrive(*bridge, batch);
        d.OnTimer(ID_TIMER_READ);
        sent += batch.size();

        ASSERT_EQ(bridge->rxWaiting(), 0u);
        ASSERT_FALSE(bridge->overrun());
        const monitor::ChunkList& chunks = d.m_editReceive->m_chunks;
        ASSERT_FALSE(chunks.empty());
        ASSERT_EQ(chunks.back(), batch) << "poll " << polls;
        std::size_t kept = 0;
        for (const monitor::Chunk& chunk : chunks) {
            kept += chunk.size();
        }
        ASSERT_LE(kept, static_cast<std::size_t>(d.m_editReceive->m_maxSize)) << "poll " << polls;
        const qsizetype tail = d.m_lineAssembler.Pending().size();
        ASSERT_LE(tail, monitor::LineAssembler::kMaxPendingUnits) << "poll " << polls;
        longestTail = std::max(longestTail, tail);
        ASSERT_EQ(Shown(d), before) << "poll " << polls;

        if (++polls % 16 == 0) {
            QCoreApplication::processEvents();
        }
        if (warmResident == 0 && sent >= kTotal / 10) {
            warmResident = ResidentBytes();
        }
    }
    EXPECT_EQ(longestTail, monitor::LineAssembler::kMaxPendingUnits);
    const long growth = ResidentBytes() - warmResident;
    if (kResidentSizeMeaningful) {
        EXPECT_LT(growth, 4L << 20) << "resident size grew by " << growth << " bytes";
    }

    // The device starts a fresh line, then a real answer lands.
    Arrive(*bridge, std::vector<uint8_t>{'\r'});
    d.OnTimer(ID_TIMER_READ);
    EXPECT_EQ(Shown(d), before);
    const std::string answer = "U2XK1NWP1=1,2,3,4\r";
    Arrive(*bridge, std::vector<uint8_t>(answer.begin(), answer.end()));
    d.OnTimer(ID_TIMER_READ);
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "1,2,3,4");
    EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_IP), "1,2,3,4");
    EXPECT_TRUE(messages.texts.isEmpty());
}

} // namespace
