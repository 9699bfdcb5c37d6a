// The bridge library's reads: what arrives, what a bridge that goes away
// leaves, the XKV device on the line, and nothing lost while the program
// looks away, on the machine's clock.
#include "BridgeLibraryFixture.h"

namespace {

using namespace bridgetest;
using namespace std::chrono_literals;

// --- Reading ------------------------------------------------------------------

TEST_F(BridgeLibraryTest, ReadTakesWhatWaitsAndKeepsTheRestForTheNextRead) {
    const auto chip = addBridge("1001");
    chip->attachPeer(std::make_shared<EchoPeer>());
    const HID_UART_DEVICE device = connect("1001");
    const Bytes data = pattern(100);
    ASSERT_EQ(write(device, data), HID_UART_SUCCESS);
    // 100 bytes out and back at 115200 baud: 17.4 ms on the lines.
    EXPECT_EQ(read(device, 1000).second.size(), 0u);
    m_bench.advance(20ms);

    EXPECT_EQ(read(device, 10), std::make_pair(HID_UART_STATUS{HID_UART_SUCCESS},
                                               Bytes(data.begin(), data.begin() + 10)));
    EXPECT_EQ(read(device, 1000), std::make_pair(HID_UART_STATUS{HID_UART_READ_TIMED_OUT},
                                                 Bytes(data.begin() + 10, data.end())));
    EXPECT_EQ(read(device, 1000),
              std::make_pair(HID_UART_STATUS{HID_UART_READ_TIMED_OUT}, Bytes{}));
}

TEST_F(BridgeLibraryTest, ReadErrorComesAfterTheBytesThatArrivedBeforeIt) {
    const auto chip = addBridge("1001");
    chip->attachPeer(std::make_shared<EchoPeer>());
    const HID_UART_DEVICE device = connect("1001");
    const Bytes data = pattern(100);
    ASSERT_EQ(write(device, data), HID_UART_SUCCESS);
    m_bench.advance(20ms);
    ASSERT_EQ(read(device, 10).first, HID_UART_SUCCESS);

    chip->faults().readFails = true;
    m_bench.advance(1ms);
    // A short read hands out what came before the failure; the next fails.
    EXPECT_EQ(read(device, 1000), std::make_pair(HID_UART_STATUS{HID_UART_READ_TIMED_OUT},
                                                 Bytes(data.begin() + 10, data.end())));
    EXPECT_EQ(read(device, 1000), std::make_pair(HID_UART_STATUS{HID_UART_READ_ERROR}, Bytes{}));

    // A read of the reader that ends in its timeout finds the bridge well.
    chip->faults().readFails = false;
    HID_UART_STATUS status = HID_UART_READ_ERROR;
    const auto giveUp = std::chrono::steady_clock::now() + 2s;
    while (status == HID_UART_READ_ERROR && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(5ms);
        status = read(device, 1000).first;
    }
    EXPECT_EQ(status, HID_UART_READ_TIMED_OUT);
}

TEST_F(BridgeLibraryTest, RefusesAnEmptyOrOversizedRead) {
    addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    uint8_t buffer[1];
    for (const uint32_t count : {0u, 32769u}) {
        uint32_t got = 1;
        EXPECT_EQ(HidUart_Read(device, buffer, count, &got), HID_UART_INVALID_REQUEST_LENGTH);
        EXPECT_EQ(got, 0u);
    }
}

// --- A bridge that goes away --------------------------------------------------------

TEST_F(BridgeLibraryTest, AnUnpluggedBridgeFailsEveryExchangeAndCloseStillFreesIt) {
    addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    m_bench.unplug("1001");

    int32_t opened = 0;
    for (const auto& [name, status] : callEverything(device, opened)) {
        const std::string call = name;
        if (call == "IsOpened" || call == "SetTimeouts" || call == "GetOpenedString" ||
            call == "GetReceiveLosses") {
            continue; // no exchange with the bridge
        }
        if (call == "Close") {
            // Nothing is left to stop: freeing the handle is all a close can do.
            EXPECT_EQ(status, HID_UART_SUCCESS);
            continue;
        }
        EXPECT_NE(status, HID_UART_SUCCESS) << name;
        EXPECT_NE(status, HID_UART_INVALID_HANDLE) << name;
    }
    EXPECT_EQ(HidUart_IsOpened(device, &opened), HID_UART_INVALID_HANDLE);
    EXPECT_EQ(HidUart_Close(device), HID_UART_INVALID_HANDLE);

    m_bench.plug("1001");
    EXPECT_EQ(enumerate(), 1u);
    uint8_t part = 0;
    EXPECT_EQ(HidUart_GetPartNumber(device, &part, &part), HID_UART_INVALID_HANDLE);
}

TEST_F(BridgeLibraryTest, CloseReportsAFailedDisableAndFreesTheHandle) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    chip->faults().disableFails = true;
    EXPECT_EQ(HidUart_Close(device), HID_UART_DEVICE_IO_FAILED);
    int32_t opened = 1;
    EXPECT_EQ(HidUart_IsOpened(device, &opened), HID_UART_INVALID_HANDLE);
}

// --- With the XKV device on the line -----------------------------------------------

TEST_F(BridgeLibraryTest, ExchangesALineWithTheXkvDevice) {
    m_bench.addXkvBridge({"1001"}, sim::Bench::defaultNetworkSettings(0));
    const HID_UART_DEVICE device = connect("1001");
    uint32_t written = 0;
    ASSERT_EQ(write(device, ascii("U2XK1NWP1?\r"), &written), HID_UART_SUCCESS);
    EXPECT_EQ(written, 11u);
    // 11 bytes out, 24 back: 3 ms on the lines at 115200 baud.
    m_bench.advance(4ms);
    EXPECT_EQ(read(device, 1000), std::make_pair(HID_UART_STATUS{HID_UART_READ_TIMED_OUT},
                                                 ascii("U2XK1NWP1=192,168,0,10\r\n")));
}

TEST_F(BridgeLibraryTest, TheXkvDeviceHearsNothingAtOtherLineSettings) {
    const auto chip = m_bench.addXkvBridge({"1001"}, sim::Bench::defaultNetworkSettings(0));
    const HID_UART_DEVICE device = connect("1001");
    const bridge::report::UartConfig cases[] = {
        {9600, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, 0},
        {115200, HID_UART_SEVEN_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, 0},
        {115200, HID_UART_EIGHT_DATA_BITS, HID_UART_EVEN_PARITY, HID_UART_SHORT_STOP_BIT, 0},
        {115200, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_LONG_STOP_BIT, 0},
        {115200, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT,
         HID_UART_RTS_CTS_FLOW_CONTROL},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(HidUart_SetUartConfig(device, c.baudRate, c.dataBits, c.parity, c.stopBits,
                                        c.flowControl),
                  HID_UART_SUCCESS);
        chip->clearLog();
        ASSERT_EQ(write(device, ascii("U2XK1NWP1?\r")), HID_UART_SUCCESS);
        m_bench.advance(20ms);
        EXPECT_EQ(chip->transmitted(), ascii("U2XK1NWP1?\r"));
        EXPECT_EQ(read(device, 1000).second, Bytes{}) << "baud " << c.baudRate;
    }
}

// --- Receiving while the program looks away -----------------------------------------

// The program sleeps 500 ms after connecting and 250 ms per command; hidraw
// keeps 63 reports, a bridge sends one a millisecond. Only the library's
// reader keeps what arrives meanwhile, and only if it drains the kernel's
// queue in time: a reader that pauses for more than about 60 ms loses
// reports here within a second.
TEST_F(RealTimeBridgeTest, NothingIsLostWhileTheCallerDoesNotRead) {
    const struct {
        const char* name;
        bool slowTalker;
    } cases[] = {
        {"115200 baud, one report a millisecond", false},
        {"slow talker, a byte a millisecond", true},
    };
    for (const auto& c : cases) {
        const auto chip = addBridge(c.name);
        chip->behaviour().slowTalker = c.slowTalker;
        const HID_UART_DEVICE device = connect(c.name);
        Bytes sent;
        if (!c.slowTalker) {
            sent = pattern(6912); // 600 ms at 115200 baud
            chip->receiveOnUart(sent);
        } else {
            for (int ms = 0; ms < 400; ++ms) {
                const Bytes one{static_cast<uint8_t>(ms)};
                chip->receiveOnUart(one);
                sent.push_back(one[0]);
                std::this_thread::sleep_for(1ms);
            }
        }
        ASSERT_EQ(HidUart_SetTimeouts(device, 2000, 2000), HID_UART_SUCCESS);
        const auto [status, got] = read(device, static_cast<uint32_t>(sent.size()));
        EXPECT_EQ(chip->droppedReports(), 0u) << c.name;
        EXPECT_FALSE(chip->overrun()) << c.name;
        EXPECT_EQ(status, HID_UART_SUCCESS) << c.name;
        EXPECT_EQ(got, sent) << c.name;
        EXPECT_EQ(losses(device), std::make_pair(0u, 0u)) << c.name;
    }
}

// The reader hands bytes over as they come: a read returns as soon as it has
// what it asked for, and waits its whole timeout otherwise.
TEST_F(RealTimeBridgeTest, AReadWaitsItsTimeoutForBytesStillOnTheLine) {
    const auto chip = addBridge("1001");
    chip->attachPeer(std::make_shared<EchoPeer>());
    const HID_UART_DEVICE device = connect("1001");
    ASSERT_EQ(HidUart_SetTimeouts(device, 5000, 2000), HID_UART_SUCCESS);
    const Bytes data = pattern(100);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(write(device, data), HID_UART_SUCCESS);
    // 17.4 ms on the lines at 115200 baud.
    EXPECT_EQ(read(device, 100), std::make_pair(HID_UART_STATUS{HID_UART_SUCCESS}, data));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    ASSERT_EQ(HidUart_SetTimeouts(device, 50, 2000), HID_UART_SUCCESS);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(device, 1), std::make_pair(HID_UART_STATUS{HID_UART_READ_TIMED_OUT}, Bytes{}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

// A write that the chip does not take sits in the kernel for up to 5 s; the
// reader goes on draining meanwhile, and a write behind it ends at its
// write timeout.
TEST_F(RealTimeBridgeTest, AStuckWriteLosesNoInputAndEndsAtTheWriteTimeout) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    ASSERT_EQ(HidUart_SetTimeouts(device, 1000, 100), HID_UART_SUCCESS);
    chip->faults().writeTimesOut = true;
    const Bytes sent = pattern(3456); // 300 ms at 115200 baud
    chip->receiveOnUart(sent);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(write(device, ascii("U2XK1NWP1?\r")), HID_UART_WRITE_TIMED_OUT);
    EXPECT_EQ(write(device, ascii("U2XK1NWP1?\r")), HID_UART_WRITE_TIMED_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const auto [status, got] = read(device, static_cast<uint32_t>(sent.size()));
    EXPECT_EQ(got, sent);
    EXPECT_EQ(chip->droppedReports(), 0u);
    chip->faults().writeTimesOut = false;
}

// Calls on one bridge never wait for another bridge's control transfers.
TEST_F(RealTimeBridgeTest, CallsOnOtherBridgesGoOnWhileOneIsSlowToOpen) {
    const auto slow = addBridge("1001");
    addBridge("1002");
    const HID_UART_DEVICE other = connect("1002");
    slow->setControlStalled(true);
    std::atomic<bool> opened = false;
    HID_UART_STATUS openStatus = HID_UART_UNKNOWN_ERROR;
    std::thread opener([&] {
        uint32_t count = 0;
        HidUart_GetNumDevices(&count, 0, 0);
        HID_UART_DEVICE device = nullptr;
        openStatus = HidUart_Open(&device, 0, 0, 0);
        opened = true;
        HidUart_Close(device);
    });
    // The opener is inside its first control transfer once the slow bridge
    // has a host.
    while (slow->controlRequests() == 0 && !opened) {
        std::this_thread::sleep_for(1ms);
    }
    uint8_t part = 0;
    uint8_t version = 0;
    EXPECT_EQ(HidUart_GetPartNumber(other, &part, &version), HID_UART_SUCCESS);
    EXPECT_EQ(write(other, ascii("hi")), HID_UART_SUCCESS);
    EXPECT_EQ(enumerate(), 2u);
    EXPECT_EQ(string(1, HID_UART_GET_SERIAL_STR), "1002");
    EXPECT_FALSE(opened) << "calls on the other bridge waited for the open";
    slow->setControlStalled(false);
    opener.join();
    EXPECT_EQ(openStatus, HID_UART_SUCCESS);
}

// Only reports 0x01 to 0x3F carry UART data; the kernel passes on any other
// input report that the descriptor declares.
TEST_F(BridgeLibraryTest, OtherInputReportsStayOutOfTheData) {
    const auto chip = addBridge("1001");
    bridge::report::ReportLayout layout = bridge::report::expectedBridgeLayout();
    layout.input[0x44] = 4;
    chip->setReportDescriptor(bridge::report::writeReportDescriptor(layout));
    const HID_UART_DEVICE device = connect("1001");
    chip->injectInputReport(Bytes{0x44, 'x', 'y', 'z', 'w'});
    chip->injectInputReport(Bytes{2, 'o', 'k'});
    m_bench.advance(1ms);
    EXPECT_EQ(read(device, 1000).second, ascii("ok"));
}

TEST_F(BridgeLibraryTest, ABufferOverflowIsCountedNeverSilent) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    constexpr std::size_t kBuffer = 256 * 1024;
    Bytes sent(kBuffer + 5000);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint8_t>(i * 7);
    }
    chip->receiveOnUart(sent);
    // In spans short enough for the reader: the kernel's queue holds 63 ms.
    for (std::size_t ms = 0; ms < sent.size() * 87 / 1000 + 20; ms += 50) {
        m_bench.advance(50ms);
    }
    EXPECT_EQ(chip->rxWaiting(), 0u);
    EXPECT_EQ(losses(device), std::make_pair(5000u, 0u));
    // The oldest bytes are kept, in order.
    Bytes got;
    for (Bytes chunk; (chunk = read(device, 32768).second).size() > 0;) {
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(got, Bytes(sent.begin(), sent.begin() + kBuffer));
}

// At 1,000,000 baud bytes come faster than 63 a millisecond can leave.
TEST_F(BridgeLibraryTest, TheChipsOverrunIsCounted) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = open("1001");
    ASSERT_EQ(HidUart_SetUartConfig(device, 1'000'000, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                                    HID_UART_SHORT_STOP_BIT, 0),
              HID_UART_SUCCESS);
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 1000), HID_UART_SUCCESS);
    EXPECT_EQ(losses(device), std::make_pair(0u, 0u));
    chip->receiveOnUart(pattern(20'000));
    for (int ms = 0; ms < 300; ms += 40) {
        m_bench.advance(40ms);
    }
    const uint64_t lost = chip->overrunBytes();
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(losses(device), std::make_pair(0u, 1u));
    EXPECT_EQ(read(device, 30'000).second.size(), 20'000 - lost);
    EXPECT_EQ(losses(device), std::make_pair(0u, 1u)) << "one overrun is counted once";
}

// Closing stops the reader while it may be inside a read; run under the
// sanitizers, on the real clock so that reads really block.
TEST(BridgeReaderTest, ClosingWhileTheReaderReadsIsSafe) {
    sim::Bench bench;
    sim::EmulatorTransport transport{bench};
    bridge::SetHidTransport(&transport);
    const auto chip = bench.addBridge({"1001"});
    chip->attachPeer(std::make_shared<EchoPeer>());
    for (int round = 0; round < 30; ++round) {
        uint32_t count = 0;
        ASSERT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
        HID_UART_DEVICE device = nullptr;
        ASSERT_EQ(HidUart_Open(&device, 0, 0, 0), HID_UART_SUCCESS);
        chip->receiveOnUart(pattern(200));
        uint32_t written = 0;
        const Bytes data = pattern(50);
        ASSERT_EQ(HidUart_Write(device, data.data(), 50, &written), HID_UART_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
        ASSERT_EQ(HidUart_Close(device), HID_UART_SUCCESS);
        uint8_t byte = 0;
        EXPECT_EQ(HidUart_Read(device, &byte, 1, &count), HID_UART_INVALID_HANDLE);
    }
    bridge::SetHidTransport(nullptr);
}

} // namespace
