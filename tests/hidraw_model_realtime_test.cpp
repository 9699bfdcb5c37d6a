// The emulated bridge on the machine's own clock: the pacing of USB's
// frames and of the kernel's offers, with no manual time to hide a race.
#include "HidrawModelSupport.h"
#include "bridge/HidTransport.h"
#include "bridge/ReportCodec.h"
#include "bridge/ReportDescriptor.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace {

using hidraw_model::awaitReal;
using hidraw_model::Bytes;
using hidraw_model::dataReports;
using hidraw_model::HeardPeer;
using hidraw_model::pattern;
using namespace std::chrono_literals;

// On the machine's time the kernel goes on offering a report whose caller
// stopped waiting, with no call of the host's or the bench's to drive it:
// the chip takes it once it has room.
TEST(HidrawModelRealTime, AReportWhoseCallerStoppedWaitingGoesOnWithNobodyLooking) {
    sim::Bench bench;
    sim::EmulatorTransport transport{bench};
    const auto chip = bench.addBridge({"1001"});
    const auto peer = std::make_shared<HeardPeer>();
    chip->attachPeer(peer);
    const auto host = transport.open(chip->identity().path).connection;
    ASSERT_TRUE(host);
    ASSERT_EQ(host->sendFeatureReport(Bytes{0x41, 0x01}), 2);
    chip->faults().writeTimesOut = true;
    EXPECT_EQ(host->write(Bytes{2, 'h', 'i'}, 20), 0);
    std::this_thread::sleep_for(50ms);
    chip->faults().writeTimesOut = false;
    EXPECT_TRUE(awaitReal([&] { return !peer->heard().empty(); }));
    EXPECT_EQ(peer->heard(), (Bytes{'h', 'i'}));
}

// A full-speed interrupt OUT endpoint carries one report a 1 ms frame, on the
// machine's time: 4096 bytes take 66 reports, 65 frames after the first
// one's, though the line at 1,000,000 baud would carry them in 41 ms.
TEST(HidrawModelRealTime, OutputReportsGoOneAFrame) {
    sim::Bench bench;
    sim::EmulatorTransport transport{bench};
    const auto chip = bench.addBridge({"1001"});
    const auto peer = std::make_shared<HeardPeer>();
    chip->attachPeer(peer);
    const auto host = transport.open(chip->identity().path).connection;
    ASSERT_TRUE(host);
    bridge::report::UartConfig config = bridge::report::kPowerUpConfig;
    config.baudRate = bridge::report::kMaxBaudRate;
    ASSERT_EQ(host->sendFeatureReport(bridge::report::encodeUartConfig(config)), 9);
    ASSERT_EQ(host->sendFeatureReport(Bytes{0x41, 0x01}), 2);
    const Bytes sent = pattern(4096);
    const std::vector<Bytes> reports = dataReports(sent);
    ASSERT_EQ(reports.size(), 66u);
    const auto start = std::chrono::steady_clock::now();
    for (const Bytes& report : reports) {
        ASSERT_TRUE(host->submitOutput(report));
    }
    EXPECT_TRUE(awaitReal([&] { return host->outputProgress().inFlight == 0; }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 65ms);
    EXPECT_EQ(chip->dataReports().size(), 66u);
    EXPECT_TRUE(awaitReal([&] { return peer->heard().size() == sent.size(); }));
    EXPECT_EQ(peer->heard(), sent);
}

// The IN endpoint's interval holds on the machine's time too: a full RX
// FIFO reaches a host that opens the bridge as 8 reports, one a millisecond.
TEST(HidrawModelRealTime, InputReportsGoOneAnInterval) {
    sim::Bench bench;
    sim::EmulatorTransport transport{bench};
    const auto chip = bench.addBridge({"1001"});
    {
        const auto enabler = transport.open(chip->identity().path).connection;
        ASSERT_TRUE(enabler);
        ASSERT_EQ(enabler->sendFeatureReport(Bytes{0x41, 0x01}), 2);
    }
    const Bytes sent = pattern(bridge::report::kFifoSize); // 41.7 ms at 115200 baud
    chip->receiveOnUart(sent);
    std::this_thread::sleep_for(60ms);
    // The endpoint's frames run on the bench's clock from the open on, not
    // from when this thread next runs: on a loaded machine the open may
    // return after the first frame has passed, so the clock starts before it.
    const auto start = std::chrono::steady_clock::now();
    const auto host = transport.open(chip->identity().path).connection;
    ASSERT_TRUE(host);
    Bytes got;
    std::size_t reports = 0;
    Bytes report(64);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() - start < 1s) {
        if (host->read(report, 100) > 0) {
            got.insert(got.end(), report.begin() + 1, report.begin() + 1 + report[0]);
            ++reports;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got, sent);
    EXPECT_EQ(reports, 8u);
    EXPECT_GE(took, 7ms) << "8 reports, 7 intervals after the first";
}

} // namespace
