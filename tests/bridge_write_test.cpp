// The bridge library's writes: reports of the declared size, the chip's
// room, the FIFO count and its asks, and the drain before a close.
#include "BridgeLibraryFixture.h"

namespace {

using namespace bridgetest;
using namespace std::chrono_literals;

// --- Writing ------------------------------------------------------------------

TEST_F(BridgeLibraryTest, SplitsAWriteIntoReportsOfAtMost63Bytes) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    const struct {
        std::size_t length;
        std::vector<std::size_t> reports;
    } cases[] = {
        {1, {1}},
        {63, {63}},
        {64, {63, 1}},
        {1000, {63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 55}},
    };
    for (const auto& c : cases) {
        chip->clearLog();
        const Bytes data = pattern(c.length);
        uint32_t written = 0;
        ASSERT_EQ(write(device, data, &written), HID_UART_SUCCESS) << c.length;
        EXPECT_EQ(written, c.length);
        std::vector<std::size_t> sizes;
        for (const Bytes& report : chip->dataReports()) {
            EXPECT_EQ(report.size(), std::size_t{report[0]} + 1);
            sizes.push_back(report[0]);
        }
        EXPECT_EQ(sizes, c.reports) << c.length;
        EXPECT_EQ(chip->transmitted(), data) << c.length;
    }
}

TEST_F(BridgeLibraryTest, RefusesAnEmptyOrOversizedWrite) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    EXPECT_EQ(write(device, pattern(4096)), HID_UART_SUCCESS);
    chip->clearLog();
    for (const std::size_t length : {std::size_t{0}, std::size_t{4097}}) {
        const Bytes data = pattern(std::max<std::size_t>(length, 1));
        uint32_t written = 1;
        EXPECT_EQ(HidUart_Write(device, data.data(), static_cast<uint32_t>(length), &written),
                  HID_UART_INVALID_REQUEST_LENGTH);
        EXPECT_EQ(written, 0u);
    }
    EXPECT_TRUE(chip->dataReports().empty());
}

// A chip that stops taking reports: the count vouched for the first report,
// which waits in the kernel, written but unconfirmed. Behind it nothing more
// is handed over (each would hold the kernel 5 s, and with it every hidraw
// device's requests while anything opens or is plugged in). The kernel drops
// it at its USB timeout: it never goes out. From then on the handle hands
// nothing over until the chip shows its FIFO drained (a FIFO held full by
// CTS), or, where the chip NAKed with room showing, until it is reopened.
TEST_F(BridgeLibraryTest, AChipThatHeldAReportPastItsTimeoutCannotHoldTheKernelAgain) {
    const struct {
        const char* name;
        bool naksWithRoom;
        long long refusedAfterMs; // how long the refused write takes, at least
        HID_UART_STATUS onceWell; // with the fault gone, before a reopen
    } cases[] = {
        {"a FIFO held full: refused until the chip shows it drained", false, 2000,
         HID_UART_SUCCESS},
        {"NAKs with room showing: refused at once until reopened", true, 0,
         HID_UART_WRITE_TIMED_OUT},
    };
    for (const auto& c : cases) {
        const auto chip = addBridge(c.name);
        HID_UART_DEVICE device = connect(c.name); // write timeout 2000 ms
        const auto fault = [&](bool on) {
            (c.naksWithRoom ? chip->faults().outputNaked : chip->faults().writeTimesOut) = on;
        };
        fault(true);
        chip->clearLog();
        const long long start = nowMs();
        uint32_t written = 0;
        EXPECT_EQ(write(device, ascii("U2XK1NWP1?\r"), &written), HID_UART_WRITE_TIMED_OUT);
        EXPECT_EQ(written, 11u) << c.name;
        EXPECT_EQ(nowMs() - start, 2000) << c.name;
        EXPECT_EQ(write(device, ascii("U2XK1NWP1?\r"), &written), HID_UART_WRITE_TIMED_OUT);
        EXPECT_EQ(nowMs() - start, 4000) << c.name;
        EXPECT_EQ(written, 0u) << c.name;
        m_bench.advance(std::chrono::milliseconds(5001 - (nowMs() - start)));
        // The library meets the failed report here, with the fault still on.
        const long long refusedAt = nowMs();
        EXPECT_EQ(write(device, ascii("U2XK1NWP1?\r"), &written), HID_UART_WRITE_TIMED_OUT);
        EXPECT_EQ(written, 0u) << c.name;
        // A status request or two: a few milliseconds of control transfers.
        EXPECT_GE(nowMs() - refusedAt, c.refusedAfterMs) << c.name;
        EXPECT_LE(nowMs() - refusedAt, c.refusedAfterMs + 10) << c.name;
        fault(false);
        EXPECT_EQ(write(device, ascii("ok\r"), &written), c.onceWell) << c.name;
        if (c.onceWell != HID_UART_SUCCESS) {
            EXPECT_EQ(written, 0u) << c.name;
            HidUart_Close(device);
            m_opened.erase(std::find(m_opened.begin(), m_opened.end(), device));
            device = connect(c.name);
            EXPECT_EQ(write(device, ascii("ok\r"), &written), HID_UART_SUCCESS) << c.name;
        }
        EXPECT_EQ(written, 3u) << c.name;
        m_bench.advance(1ms);
        EXPECT_EQ(chip->transmitted(), ascii("ok\r")) << c.name;
        EXPECT_EQ(chip->dataReports().size(), 1u) << c.name;
    }
}

TEST_F(BridgeLibraryTest, AWriteOfManyReportsWaitsForRoomAndCountsWhatWentOut) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = open("1001");
    // 2000 bytes take 174 ms on the line at 115200 baud; the FIFO holds 480.
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 100), HID_UART_SUCCESS);
    uint32_t written = 0;
    const long long start = nowMs();
    EXPECT_EQ(write(device, pattern(2000), &written), HID_UART_WRITE_TIMED_OUT);
    EXPECT_GE(nowMs() - start, 100);
    EXPECT_LE(nowMs() - start, 200);
    // What the FIFO took at first plus what drained in 100 ms (1152 bytes),
    // in whole reports.
    EXPECT_GE(written, 480u + 1152u - 63u);
    EXPECT_LE(written, 480u + 1152u + 63u);
    EXPECT_EQ(written % 63, 0u);
    // Reports still in the kernel at the timeout go in the next frames.
    m_bench.advance(10ms);
    EXPECT_EQ(chip->dataReports().size(), written / 63);
}

TEST_F(BridgeLibraryTest, AWriteToABridgeThatIsGoneFailsAtOnce) {
    addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    m_bench.unplug("1001");
    const long long start = nowMs();
    EXPECT_EQ(write(device, ascii("U2XK1NWP1?\r")), HID_UART_WRITE_ERROR);
    EXPECT_EQ(nowMs(), start);
}

// Reading and writing ask the chip nothing: a control transfer per read
// would cost milliseconds each, and a connected bridge would never be idle.
TEST_F(BridgeLibraryTest, ReadsMakeNoControlTransfersAndWritesFew) {
    using bridge::report::kFifoSize;
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    const uint64_t before = chip->controlRequests();
    chip->receiveOnUart(pattern(100));
    Bytes got;
    for (int poll = 0; poll < 20; ++poll) {
        const Bytes batch = read(device, 1000).second;
        got.insert(got.end(), batch.begin(), batch.end());
        m_bench.advance(50ms);
    }
    EXPECT_EQ(got, pattern(100));
    EXPECT_EQ(chip->controlRequests(), before) << "reads";
    ASSERT_EQ(write(device, pattern(kFifoSize)), HID_UART_SUCCESS);
    EXPECT_EQ(chip->controlRequests(), before) << "a write the TX FIFO holds";
    m_bench.advance(100ms);
    // A longer one asks the chip about once per half a FIFO, and never once
    // per report: only the chip's own count can show that it stopped taking
    // bytes where the kernel's path takes every report at once.
    ASSERT_EQ(write(device, pattern(4096)), HID_UART_SUCCESS);
    m_bench.advance(400ms);
    Bytes sent = pattern(kFifoSize);
    const Bytes rest = pattern(4096);
    sent.insert(sent.end(), rest.begin(), rest.end());
    EXPECT_EQ(chip->transmitted(), sent);
    EXPECT_LE(chip->controlRequests() - before, 4096 / (kFifoSize / 3));
}

// A write after a full TX FIFO goes once the line made room for it, at any
// rate, and a change of rate does not strand the count.
TEST_F(BridgeLibraryTest, AWriteAfterAFullFifoGoesOnceTheLineMadeRoom) {
    const struct {
        const char* name;
        uint32_t fillBaud;
        uint32_t writeBaud;
        long long roomMs;
    } cases[] = {
        {"300 baud: 10 bytes take 333 ms", 300, 300, 333},
        {"1200 baud: 83 ms", 1200, 1200, 83},
        {"filled at 115200 baud, sent at 300 once the FIFO is empty", 115200, 300, 42},
    };
    for (const auto& c : cases) {
        const auto chip = addBridge(c.name);
        const HID_UART_DEVICE device = connect(c.name); // write timeout 2000 ms
        const auto setBaud = [&](uint32_t baud) {
            return HidUart_SetUartConfig(device, baud, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                                         HID_UART_SHORT_STOP_BIT, HID_UART_NO_FLOW_CONTROL);
        };
        ASSERT_EQ(setBaud(c.fillBaud), HID_UART_SUCCESS);
        const long long start = nowMs();
        ASSERT_EQ(write(device, pattern(480)), HID_UART_SUCCESS) << c.name;
        if (c.writeBaud != c.fillBaud) {
            m_bench.advance(50ms);
            ASSERT_EQ(setBaud(c.writeBaud), HID_UART_SUCCESS);
        }
        EXPECT_EQ(write(device, pattern(10)), HID_UART_SUCCESS) << c.name;
        EXPECT_GE(nowMs() - start, c.roomMs) << c.name;
        // The reports go one a 1 ms frame, and the chip is asked once the
        // last of them went.
        EXPECT_LE(nowMs() - start, std::max(c.roomMs, 50LL) + 15) << c.name;
    }
}

// With RTS/CTS the peer decides when bytes go, so the count cannot drain by
// itself: the chip is asked, but no sooner than the line could have made
// room, and never once a millisecond.
TEST_F(BridgeLibraryTest, ALongWriteAsksTheChipAtMostOncePer160Bytes) {
    for (const uint8_t flowControl : {HID_UART_NO_FLOW_CONTROL, HID_UART_RTS_CTS_FLOW_CONTROL}) {
        const std::string serial = "flow control " + std::to_string(flowControl);
        const auto chip = addBridge(serial);
        const HID_UART_DEVICE device = connect(serial);
        ASSERT_EQ(HidUart_SetUartConfig(device, 115200, HID_UART_EIGHT_DATA_BITS,
                                        HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, flowControl),
                  HID_UART_SUCCESS);
        const uint64_t before = chip->controlRequests();
        uint32_t written = 0;
        EXPECT_EQ(write(device, pattern(4096), &written), HID_UART_SUCCESS) << serial;
        EXPECT_EQ(written, 4096u) << serial;
        EXPECT_LE(chip->controlRequests() - before, 4096u / 160) << serial;
        m_bench.advance(400ms);
        EXPECT_EQ(chip->transmitted(), pattern(4096)) << serial;
    }
}

// A bridge pulled while a write waits for room (here the peer holds CTS
// off) fails the write when the library next looks, not at the write
// timeout: a status request that fails is no full FIFO.
TEST_F(BridgeLibraryTest, ABridgePulledMidWriteFailsItAtOnce) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001"); // write timeout 2000 ms
    ASSERT_EQ(HidUart_SetUartConfig(device, 115200, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                                    HID_UART_SHORT_STOP_BIT, HID_UART_RTS_CTS_FLOW_CONTROL),
              HID_UART_SUCCESS);
    chip->faults().ctsOff = true;
    const long long pullAt = nowMs() + 100;
    std::atomic<bool> pulled = false;
    const uint64_t listener = m_bench.clock().addStepListener([&] {
        if (!pulled && nowMs() >= pullAt) {
            pulled = true;
            chip->setPlugged(false);
        }
    });
    uint32_t written = 0;
    EXPECT_EQ(write(device, pattern(1000), &written), HID_UART_WRITE_ERROR);
    m_bench.clock().removeStepListener(listener);
    EXPECT_TRUE(pulled);
    // Within the longest pause between two asks, far from the write timeout.
    EXPECT_LE(nowMs() - pullAt, 100);
    EXPECT_LE(written, 480u);
}

// The chip may drop its TX FIFO when its UART is disabled: a close lets the
// bytes still waiting go out first, for at most their time on the line, and
// says so when they did not.
TEST_F(BridgeLibraryTest, CloseLetsTheTxFifoRunEmptyBeforeDisabling) {
    const struct {
        const char* name;
        uint32_t baudRate;
        bool stuck;
        long long minMs;
        long long maxMs;
        HID_UART_STATUS status;
    } cases[] = {
        {"400 bytes waiting: 35 ms on the line", 115200, false, 34, 50, HID_UART_SUCCESS},
        // The line starts with the first report, a few frames before the
        // write has seen the last one go through.
        {"400 bytes at 1200 baud: 3.3 s on the line", 1200, false, 3323, 3360, HID_UART_SUCCESS},
        {"a FIFO that never empties: 480 bytes, 42 ms", 115200, true, 41, 90,
         HID_UART_WRITE_TIMED_OUT},
    };
    for (const auto& c : cases) {
        const auto chip = addBridge(c.name);
        const HID_UART_DEVICE device = connect(c.name);
        ASSERT_EQ(HidUart_SetUartConfig(device, c.baudRate, HID_UART_EIGHT_DATA_BITS,
                                        HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT,
                                        HID_UART_NO_FLOW_CONTROL),
                  HID_UART_SUCCESS);
        ASSERT_EQ(HidUart_SetTimeouts(device, 0, 300), HID_UART_SUCCESS);
        ASSERT_EQ(write(device, pattern(400)), HID_UART_SUCCESS);
        chip->faults().writeTimesOut = c.stuck;
        const long long start = nowMs();
        EXPECT_EQ(HidUart_Close(device), c.status) << c.name;
        EXPECT_GE(nowMs() - start, c.minMs) << c.name;
        EXPECT_LE(nowMs() - start, c.maxMs) << c.name;
        EXPECT_FALSE(chip->uartEnabled()) << c.name;
        if (!c.stuck) {
            EXPECT_EQ(chip->txWaitingAtDisable(), 0u) << c.name;
        }
    }
}

} // namespace

// A command that a close left in the kernel, unconfirmed, lands in the TX
// FIFO after the UART was disabled (the emulated chip keeps its FIFO across
// a disable). The close says how many bytes it dropped, and the next open
// purges the FIFO before the UART runs: the command never reaches the
// device behind its caller's back.
TEST_F(BridgeLibraryTest, ACommandLeftUnconfirmedAtCloseNeverGoesOutLater) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    chip->faults().outputNaked = true;
    uint32_t written = 0;
    EXPECT_EQ(write(device, ascii("U2XK1NWP5=1\r"), &written), HID_UART_WRITE_TIMED_OUT);
    EXPECT_EQ(written, 12u);
    uint32_t dropped = 99;
    EXPECT_EQ(HidUart_CloseCountingDropped(device, &dropped), HID_UART_WRITE_TIMED_OUT);
    m_opened.clear();
    EXPECT_EQ(dropped, 12u);
    EXPECT_FALSE(chip->uartEnabled());
    chip->faults().outputNaked = false;
    m_bench.advance(5ms);
    EXPECT_EQ(chip->dataReports().size(), 1u) << "the report reached the disabled chip";
    connect("1001");
    m_bench.advance(100ms);
    EXPECT_TRUE(chip->transmitted().empty());

    uint32_t none = 99;
    const HID_UART_DEVICE drained = connect("1001");
    ASSERT_EQ(write(drained, ascii("ok\r")), HID_UART_SUCCESS);
    EXPECT_EQ(HidUart_CloseCountingDropped(drained, &none), HID_UART_SUCCESS);
    m_opened.pop_back();
    EXPECT_EQ(none, 0u);
}

// A chip whose count of its TX FIFO runs low vouches for room it does not
// have; every report beyond the room sits NAKed in the kernel. The chip's
// word is bounded by what the line can have sent since the bytes were handed
// over: a 4096-byte write hands over no more than the FIFO and the line's
// 2 s at 9600 baud (480 + 1920 bytes), and what it hands over goes out.
TEST_F(BridgeLibraryTest, AChipWhoseCountRunsLowGetsNoMoreThanTheLineCanSend) {
    const struct {
        const char* name;
        double share;
    } cases[] = {{"a count stuck at 0", 0.0}, {"half the true count", 0.5}};
    for (const auto& c : cases) {
        const auto chip = addBridge(c.name);
        const HID_UART_DEVICE device = connect(c.name); // write timeout 2000 ms
        ASSERT_EQ(HidUart_SetUartConfig(device, 9600, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                                        HID_UART_SHORT_STOP_BIT, HID_UART_NO_FLOW_CONTROL),
                  HID_UART_SUCCESS);
        chip->faults().txCountShare = c.share;
        uint32_t written = 0;
        EXPECT_EQ(write(device, pattern(4096), &written), HID_UART_WRITE_TIMED_OUT) << c.name;
        EXPECT_LE(written, 480u + 1920u + 63u) << c.name;
        EXPECT_GE(written, 1920u) << c.name;
        m_bench.advance(6s);
        const Bytes all = pattern(4096);
        EXPECT_EQ(chip->transmitted(), Bytes(all.begin(), all.begin() + written)) << c.name;
    }
}

// Reports the kernel dropped are no bytes written: a 441-byte write whose
// third report is NAKed past the kernel's 5 s fails with the 126 bytes the
// chip took. Here the FIFO holds 354 bytes the peer keeps (CTS off) while
// the chip's count says empty.
TEST_F(BridgeLibraryTest, AWriteThatFailsCountsOnlyTheReportsThatWentThrough) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    ASSERT_EQ(HidUart_SetUartConfig(device, 115200, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                                    HID_UART_SHORT_STOP_BIT, HID_UART_RTS_CTS_FLOW_CONTROL),
              HID_UART_SUCCESS);
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 6000), HID_UART_SUCCESS);
    chip->faults().ctsOff = true;
    ASSERT_EQ(write(device, pattern(354)), HID_UART_SUCCESS);
    chip->faults().txCountShare = 0.0;
    m_bench.advance(100ms);
    chip->clearLog();
    uint32_t written = 0;
    EXPECT_EQ(write(device, pattern(441), &written), HID_UART_WRITE_ERROR);
    EXPECT_EQ(chip->dataReports().size(), 2u);
    EXPECT_EQ(written, 126u);
}

// The chip's word cannot count the reports still on their way to it: the
// count adds them, so that no byte is handed to the kernel beyond the room
// the chip has, whatever the write timeout, and no report of a write to an
// honest chip sits NAKed in the kernel (holding the lock every hidraw device
// shares) for longer than a few frames.
TEST_F(RealTimeBridgeTest, NoByteIsHandedOverBeyondTheChipsRoom) {
    const struct {
        uint32_t baudRate;
        uint32_t writeTimeoutMs;
    } cases[] = {{2400, 0}, {115200, 0}, {115200, 2000}};
    for (const auto& c : cases) {
        const std::string serial =
            std::to_string(c.baudRate) + " baud, timeout " + std::to_string(c.writeTimeoutMs);
        const auto chip = addBridge(serial);
        const HID_UART_DEVICE device = connect(serial);
        ASSERT_EQ(HidUart_SetUartConfig(device, c.baudRate, HID_UART_EIGHT_DATA_BITS,
                                        HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT,
                                        HID_UART_NO_FLOW_CONTROL),
                  HID_UART_SUCCESS);
        ASSERT_EQ(HidUart_SetTimeouts(device, 0, c.writeTimeoutMs), HID_UART_SUCCESS);
        chip->clearLog();
        write(device, pattern(4096));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(chip->outputBeyondRoom(), 0u) << serial;
        EXPECT_LT(chip->longestNak(), 5ms) << serial;
    }
}
