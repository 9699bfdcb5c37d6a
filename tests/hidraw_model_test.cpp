// The emulated bridge as hidraw shows a real one to the host, through the
// emulator transport's connections: no library in between.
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
using hidraw_model::HeardPeer;
using hidraw_model::pattern;
using namespace std::chrono_literals;

class HidrawModelTest : public ::testing::Test {
protected:
    // A bridge opened by a host that reads only when the test says so.
    std::unique_ptr<bridge::HidConnection>
    openWithUart(const std::shared_ptr<sim::EmulatedBridge>& chip) {
        auto opened = m_transport.open(chip->identity().path);
        EXPECT_TRUE(opened.connection);
        EXPECT_EQ(opened.connection->sendFeatureReport(Bytes{0x41, 0x01}), 2);
        return std::move(opened.connection);
    }

    // Every report waiting in the host's queue, as a read loop takes them.
    static std::vector<Bytes> drain(bridge::HidConnection& host) {
        std::vector<Bytes> reports;
        Bytes report(64);
        for (int got; (got = host.read(report, 0)) > 0;) {
            reports.emplace_back(report.begin(), report.begin() + got);
        }
        return reports;
    }

    static std::vector<std::size_t> counts(const std::vector<Bytes>& reports) {
        std::vector<std::size_t> sizes;
        for (const Bytes& report : reports) {
            sizes.push_back(report[0]);
        }
        return sizes;
    }

    // Control requests take time: lets the bench's time run on to the start
    // of the next report interval, so that a test knows the slots.
    void alignToReportInterval() {
        const auto interval = sim::EmulatedBridge::kReportInterval;
        const auto into = m_bench.clock().now() % interval;
        if (into != into.zero()) {
            m_bench.advance(interval - into);
        }
    }

    long long nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_bench.clock().now()).count();
    }

    sim::Bench m_bench{std::make_shared<sim::ManualClock>()};
    sim::EmulatorTransport m_transport{m_bench};
    std::shared_ptr<sim::EmulatedBridge> m_chip = m_bench.addBridge({"1001"});
};

TEST_F(HidrawModelTest, SendsAReportAMillisecondWithTheBytesThatArrived) {
    const auto host = openWithUart(m_chip);
    alignToReportInterval();
    m_chip->receiveOnUart(pattern(100)); // 86.8 us a byte at 115200 baud
    m_bench.advance(2ms);
    EXPECT_EQ(counts(drain(*host)), (std::vector<std::size_t>{11, 12}));
    m_bench.advance(8ms);
    const std::vector<Bytes> reports = drain(*host);
    EXPECT_EQ(counts(reports), (std::vector<std::size_t>{11, 12, 11, 12, 11, 12, 8}));
    // Padded to the full report; the count tells the bytes.
    EXPECT_EQ(reports.front().size(), 64u);
}

TEST_F(HidrawModelTest, ASlowTalkerSendsEveryByteInAReportOfItsOwn) {
    m_chip->behaviour().slowTalker = true;
    const auto host = openWithUart(m_chip);
    m_chip->receiveOnUart(pattern(5));
    m_bench.advance(10ms);
    EXPECT_EQ(counts(drain(*host)), (std::vector<std::size_t>{1, 1, 1, 1, 1}));
}

TEST_F(HidrawModelTest, AFullHostQueueDropsTheNewReports) {
    const auto host = openWithUart(m_chip);
    const Bytes sent = pattern(1200); // about 100 reports over 104 ms
    m_chip->receiveOnUart(sent);
    m_bench.advance(200ms);
    const std::vector<Bytes> reports = drain(*host);
    ASSERT_EQ(reports.size(), sim::EmulatedBridge::kHostInputReports);
    EXPECT_GT(m_chip->droppedReports(), 30u);
    EXPECT_EQ(reports[0][1], sent[0]) << "the oldest reports are kept";
    EXPECT_FALSE(m_chip->overrun()) << "the chip sent them all";
}

TEST_F(HidrawModelTest, TheRxFifoOverrunsWhileNoHostHasTheBridgeOpen) {
    openWithUart(m_chip).reset(); // the UART stays enabled after the host left
    m_chip->receiveOnUart(pattern(1000));
    m_bench.advance(100ms);
    EXPECT_EQ(m_chip->overrunBytes(), 1000u - bridge::report::kFifoSize);
    const auto host = m_transport.open(m_chip->identity().path).connection;
    Bytes status(64, 0);
    status[0] = 0x42;
    ASSERT_EQ(host->getFeatureReport(status), 7) << "declared 6 bytes, and the id";
    const auto decoded = bridge::report::decodeUartStatus(status);
    ASSERT_TRUE(decoded);
    // The host has had reports since it opened, while its request ran.
    std::size_t received = 0;
    for (const Bytes& report : drain(*host)) {
        received += report[0];
    }
    EXPECT_EQ(decoded->rxWaiting + received, bridge::report::kFifoSize);
    EXPECT_EQ(decoded->errors, bridge::report::kStatusOverrun);
    ASSERT_EQ(host->getFeatureReport(status), 7);
    EXPECT_EQ(bridge::report::decodeUartStatus(status)->errors, 0) << "cleared by the read";
}

TEST_F(HidrawModelTest, AWriteTheChipCannotTakeBlocksFiveSecondsThenFails) {
    const auto host = openWithUart(m_chip);
    m_chip->faults().writeTimesOut = true;
    const long long start = nowMs();
    EXPECT_EQ(m_chip->writeReport(m_chip->session(), Bytes{2, 'h', 'i'}), -1);
    EXPECT_EQ(nowMs() - start, 5000);
    EXPECT_TRUE(m_chip->dataReports().empty());
}

// The caller stops waiting; the kernel goes on offering the report, and
// offers those handed over behind it once it went.
TEST_F(HidrawModelTest, AReportNotTakenWithinTheCallersTimeoutGoesOutOnceThereIsRoom) {
    const auto host = openWithUart(m_chip);
    m_chip->faults().writeTimesOut = true;
    const long long start = nowMs();
    EXPECT_EQ(host->write(Bytes{2, 'h', 'i'}, 100), 0);
    EXPECT_EQ(nowMs() - start, 100);
    EXPECT_EQ(host->write(Bytes{2, 'h', 'o'}, 100), 0) << "behind the first";
    EXPECT_TRUE(m_chip->dataReports().empty());
    m_chip->faults().writeTimesOut = false;
    m_bench.advance(1ms);
    EXPECT_EQ(m_chip->transmitted(), (Bytes{'h', 'i'})) << "one report a frame";
    m_bench.advance(1ms);
    EXPECT_EQ(m_chip->transmitted(), (Bytes{'h', 'i', 'h', 'o'}));
    const auto progress = host->outputProgress();
    EXPECT_EQ(progress.inFlight, 0u);
    EXPECT_FALSE(progress.failed);
}

// The kernel's 5 s run from when it first offers a report; what the host
// queued behind a report that failed is dropped with it, as the library's
// writer does.
TEST_F(HidrawModelTest, AReportStillOfferedAtTheUsbTimeoutIsDropped) {
    const auto host = openWithUart(m_chip);
    m_chip->faults().writeTimesOut = true;
    EXPECT_EQ(host->write(Bytes{2, 'h', 'i'}, 100), 0);
    EXPECT_EQ(host->write(Bytes{2, 'h', 'o'}, 100), 0);
    m_bench.advance(std::chrono::milliseconds(4700));
    EXPECT_EQ(host->outputProgress().inFlight, 2u);
    m_bench.advance(std::chrono::milliseconds(100));
    const auto progress = host->outputProgress();
    EXPECT_TRUE(progress.failed);
    EXPECT_EQ(progress.inFlight, 0u);
    m_chip->faults().writeTimesOut = false;
    EXPECT_EQ(host->write(Bytes{2, 'o', 'k'}, 100), 3);
    EXPECT_EQ(m_chip->transmitted(), (Bytes{'o', 'k'}));
}

// hid-core passes on only the input reports the descriptor declares, and
// (Linux 6.1.194) drops one shorter than declared.
TEST_F(HidrawModelTest, TheKernelPassesOnOnlyDeclaredInputReportsOfTheirFullLength) {
    bridge::report::ReportLayout layout = bridge::report::expectedBridgeLayout();
    layout.input[0x44] = 4;
    m_chip->setReportDescriptor(bridge::report::writeReportDescriptor(layout));
    const auto host = openWithUart(m_chip);
    const struct {
        const char* name;
        Bytes report;
        bool passed;
    } cases[] = {
        {"data report", {2, 'o', 'k'}, true},
        {"declared report of another kind", {0x44, 1, 2, 3, 4}, true},
        {"undeclared id", {0x70, 1, 2, 3, 4}, false},
        {"id 0", {0, 1, 2}, false},
        {"data report shorter than declared", {5, 'a', 'b'}, false},
        {"declared report cut short", {0x44, 1, 2}, false},
    };
    for (const auto& c : cases) {
        m_chip->injectInputReport(c.report);
        const std::vector<Bytes> got = drain(*host);
        EXPECT_EQ(got, c.passed ? std::vector<Bytes>{c.report} : std::vector<Bytes>{}) << c.name;
    }
    EXPECT_EQ(m_chip->filteredReports(), 4u);
}

// With CTS held off the TX FIFO keeps what it took: the report that does not
// fit is NAKed until enough bytes have left on the line.
TEST_F(HidrawModelTest, AFullTxFifoTakesAReportOnceItHasRoom) {
    const auto host = openWithUart(m_chip);
    bridge::report::UartConfig config = bridge::report::kPowerUpConfig;
    config.flowControl = 1;
    ASSERT_EQ(host->sendFeatureReport(bridge::report::encodeUartConfig(config)), 9);
    m_chip->faults().ctsOff = true;
    Bytes full(64, 'x');
    full[0] = 63;
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(host->write(full, 5), 64) << "report " << i;
    }
    EXPECT_EQ(m_chip->txWaiting(), 441u);
    EXPECT_EQ(host->write(full, 20), 0) << "no room for 63 more";
    m_chip->faults().ctsOff = false;
    const long long start = nowMs();
    while (host->outputProgress().inFlight != 0 && nowMs() - start < 100) {
        m_bench.advance(1ms);
    }
    // 24 bytes had to go out first: 2.1 ms at 115200 baud, then a frame.
    EXPECT_GE(nowMs() - start, 3);
    EXPECT_LE(nowMs() - start, 4);
    EXPECT_EQ(m_chip->dataReports().size(), 8u);
}

// hidraw has one lock over all its devices. A write the chip NAKs holds it
// until the transfer ends; an open of another node waits for that, and a
// request to a third device made while the open waits waits behind it.
// Without an open waiting, the request passes at once.
TEST_F(HidrawModelTest, AnOpenWaitsForABlockedWriteAndHoldsUpEveryLaterRequest) {
    const struct {
        const char* name;
        std::optional<long long> roomAtMs;
        long long openEndsMs;
    } cases[] = {
        {"the chip never takes the report", std::nullopt, 5000},
        {"the chip takes it after 1 s", 1000, 1000},
    };
    for (const auto& c : cases) {
        const auto naking = m_bench.addBridge({"naking"});
        const auto other = m_bench.addBridge({"other"});
        const auto writer = openWithUart(naking);
        const auto third = m_transport.open(m_chip->identity().path).connection;
        naking->faults().writeTimesOut = true;
        Bytes report(64, 'x');
        report[0] = 63;
        ASSERT_EQ(writer->write(report, 0), 0) << c.name << ": on its way";
        Bytes status(64, 0);
        status[0] = 0x42;
        long long start = nowMs();
        EXPECT_EQ(third->getFeatureReport(status), 7) << c.name;
        EXPECT_LE(nowMs() - start, 4) << c.name << ": a control transfer's time";

        start = nowMs();
        std::atomic<long long> openedAt = -1;
        std::thread opener([&] {
            EXPECT_TRUE(m_transport.open(other->identity().path).connection) << c.name;
            openedAt = nowMs();
        });
        // The waiting open lets the time pass.
        ASSERT_TRUE(awaitReal([&] { return nowMs() > start + 20; })) << c.name;
        std::atomic<long long> answeredAt = -1;
        std::thread asker([&] {
            Bytes again(64, 0);
            again[0] = 0x42;
            EXPECT_EQ(third->getFeatureReport(again), 7) << c.name;
            answeredAt = nowMs();
        });
        if (c.roomAtMs) {
            EXPECT_TRUE(awaitReal([&] { return nowMs() >= start + *c.roomAtMs; })) << c.name;
            naking->faults().writeTimesOut = false;
        }
        opener.join();
        asker.join();
        EXPECT_NEAR(openedAt - start, c.openEndsMs, 30) << c.name;
        // Each time is taken once its call has returned, so the two threads'
        // times need not come in order; without the open in the way, the
        // request is answered within a few milliseconds.
        EXPECT_NEAR(answeredAt - start, c.openEndsMs, 30)
            << c.name << ": the request waited behind the open";
        EXPECT_EQ(naking->dataReports().size(), c.roomAtMs ? 1u : 0u) << c.name;
    }
}

// hidraw_disconnect and hidraw_connect of any HID device, and another
// program's open or close of any node, take the lock over every node for
// writing: behind a report that a bridge NAKs for the kernel's 5 s, they
// hold a healthy bridge's write and its requests until that transfer ends.
// The bench that makes the event never waits for it.
TEST_F(HidrawModelTest, APlugEventBehindANakedWriteHoldsEveryOtherBridgeUntilItEnds) {
    enum class Event { None, Unplug, Plug, ForeignOpen };
    const struct {
        const char* name;
        Event event;
    } cases[] = {
        {"another bridge unplugged", Event::Unplug},
        {"another bridge plugged in", Event::Plug},
        {"another program opens a node", Event::ForeignOpen},
        {"nothing else happens", Event::None},
    };
    Bytes report(64, 'x');
    report[0] = 63;
    for (const auto& c : cases) {
        const auto naking = m_bench.addBridge({std::string(c.name) + ": naking"});
        const auto other = m_bench.addBridge({std::string(c.name) + ": other"});
        const std::size_t otherIndex = m_bench.size() - 1;
        if (c.event == Event::Plug) {
            ASSERT_TRUE(m_bench.unplugAt(otherIndex));
        }
        const auto writer = openWithUart(naking);
        const auto healthy = openWithUart(m_chip);
        m_chip->clearLog();
        naking->faults().outputNaked = true;
        const long long nakStart = nowMs();
        ASSERT_EQ(writer->write(report, 0), 0) << c.name << ": on its way";
        m_bench.advance(50ms);
        const long long eventAt = nowMs();
        switch (c.event) {
        case Event::None:
            break;
        case Event::Unplug:
            ASSERT_TRUE(m_bench.unplugAt(otherIndex));
            break;
        case Event::Plug:
            ASSERT_TRUE(m_bench.plugAt(otherIndex));
            break;
        case Event::ForeignOpen:
            m_bench.foreignOpen();
            break;
        }
        EXPECT_EQ(nowMs(), eventAt) << c.name << ": the bench waited for the lock";

        const bool held = c.event != Event::None;
        const long long writeStart = nowMs();
        EXPECT_EQ(healthy->write(report, 2000), held ? 0 : 64) << c.name;
        EXPECT_EQ(m_chip->dataReports().size(), held ? 0u : 1u) << c.name;
        if (held) {
            EXPECT_EQ(nowMs() - writeStart, 2000) << c.name;
        }
        Bytes config(64, 0);
        config[0] = 0x50;
        EXPECT_EQ(healthy->getFeatureReport(config), 9) << c.name;
        if (held) {
            // Answered once the NAKed report failed at the kernel's 5 s.
            EXPECT_NEAR(nowMs() - nakStart, 5000, 15) << c.name;
        } else {
            EXPECT_LE(nowMs() - writeStart, 10) << c.name;
        }
        m_bench.advance(2ms);
        EXPECT_EQ(m_chip->dataReports().size(), 1u) << c.name << ": the held write went on";
        naking->faults().outputNaked = false;
    }
}

TEST_F(HidrawModelTest, ASetOfAnotherLengthThanDeclaredStallsOrIsIgnored) {
    auto host = m_transport.open(m_chip->identity().path).connection;
    EXPECT_EQ(host->sendFeatureReport(Bytes(64, 0x41)), -1);
    EXPECT_EQ(host->sendFeatureReport(Bytes{0x41}), -1);
    EXPECT_FALSE(m_chip->uartEnabled());
    m_chip->behaviour().ignoresMisSizedSets = true;
    Bytes longEnable(64, 0);
    longEnable[0] = 0x41;
    longEnable[1] = 0x01;
    EXPECT_EQ(host->sendFeatureReport(longEnable), 64);
    EXPECT_FALSE(m_chip->uartEnabled());
    EXPECT_EQ(host->sendFeatureReport(Bytes{0x41, 0x01}), 2);
    EXPECT_TRUE(m_chip->uartEnabled());
}

TEST_F(HidrawModelTest, APeersAnswerArrivesAtTheBaudRate) {
    m_bench.addXkvBridge({"1002"}, sim::Bench::defaultNetworkSettings(0));
    m_chip = m_bench.findBySerial("1002");
    const auto host = openWithUart(m_chip);
    const std::string query = "U2XK1NWP1?\r"; // 11 bytes out, 25 back: 3.1 ms
    Bytes report{static_cast<uint8_t>(query.size())};
    report.insert(report.end(), query.begin(), query.end());
    ASSERT_EQ(host->write(report, 5), 12);
    m_bench.advance(1ms);
    EXPECT_TRUE(drain(*host).empty());
    m_bench.advance(4ms);
    std::string answer;
    for (const Bytes& r : drain(*host)) {
        answer.append(r.begin() + 1, r.begin() + 1 + r[0]);
    }
    EXPECT_EQ(answer, "U2XK1NWP1=192,168,0,10\r\n");
}

TEST_F(HidrawModelTest, ReadsOfAStaleHandleFail) {
    const auto host = openWithUart(m_chip);
    m_bench.unplug("1001");
    m_bench.plug("1001");
    Bytes report(64);
    EXPECT_EQ(host->read(report, 0), -1);
    EXPECT_EQ(host->sendFeatureReport(Bytes{0x41, 0x01}), -1);
    EXPECT_TRUE(host->gone());
}

// hidraw gives a device the lowest free node; one still open on a stale
// handle is not free, so a bridge replugged meanwhile comes back elsewhere.
TEST_F(HidrawModelTest, AReplugWhileAStaleHandleIsOpenGetsANewNode) {
    const std::string first = m_chip->path();
    auto stale = openWithUart(m_chip);
    m_bench.unplug("1001");
    m_bench.plug("1001");
    const std::string second = m_chip->path();
    EXPECT_NE(second, first);
    EXPECT_FALSE(m_transport.open(first).connection) << "nothing at the old node";
    EXPECT_TRUE(m_transport.open(second).connection);
    ASSERT_EQ(m_transport.enumerate().front().path, second);

    stale.reset();
    m_bench.unplug("1001");
    m_bench.plug("1001");
    EXPECT_EQ(m_chip->path(), second) << "with no handle open, the node was free again";
}

} // namespace
