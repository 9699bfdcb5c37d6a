// The hidapi transport: listing, opening, writes and close.
#include "HidapiTransportFixture.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace hidapitest;

TEST_F(HidapiTransportTest, ListsABridgeOnceThoughHidapiListsItPerCollection) {
    stubhid::addDevice(bridgeAt(kBridgePath));
    ASSERT_EQ(m_transport->enumerate().size(), 2u);
    uint32_t count = 0;
    ASSERT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
    EXPECT_EQ(count, 1u);
    char text[HID_UART_DEVICE_STRLEN] = {};
    ASSERT_EQ(HidUart_GetString(0, 0, 0, text, HID_UART_GET_SERIAL_STR), HID_UART_SUCCESS);
    EXPECT_STREQ(text, "S\xC3\xA9"
                       "1");
}

TEST_F(HidapiTransportTest, OpensAtTheDeclaredLengthsAndReadsTheEnableBack) {
    stubhid::addDevice(bridgeAt(kBridgePath));
    openFirst();
    Bytes purge(64, 0);
    purge[0] = 0x43;
    purge[1] = 0x01;
    Bytes enable(64, 0);
    enable[0] = 0x41;
    enable[1] = 0x01;
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.featureSets; }),
              (std::vector<Bytes>{purge, enable}));
    EXPECT_TRUE(look(kBridgePath, [](const stubhid::Device& d) { return d.uartEnabled; }));
}

TEST_F(HidapiTransportTest, RefusesANodeThatIsNotHidrawBeforeHidapiSeesIt) {
    const fs::path plainFile = m_sysfs / "hidraw7";
    std::ofstream(plainFile) << "not a device";
    listAsHidraw(kOtherPath, "1:99"); // numbers of another node
    const std::string cases[] = {plainFile.string(), "/dev/full", kOtherPath,
                                 (m_sysfs / "no-such-node").string()};
    for (const std::string& path : cases) {
        stubhid::reset();
        stubhid::addDevice(bridgeAt(path));
        uint32_t count = 0;
        ASSERT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
        ASSERT_EQ(count, 1u) << path;
        HID_UART_DEVICE device = nullptr;
        EXPECT_EQ(HidUart_Open(&device, 0, 0, 0), HID_UART_DEVICE_NOT_FOUND) << path;
        EXPECT_EQ(stubhid::openCalls(), 0) << path;
    }
}

// A report the chip has no room for would block in the kernel for 5 s and
// go out whenever the chip takes it: the library hands over none that the
// chip's own count does not vouch for, and what it did not hand over never
// goes out.
TEST_F(HidapiTransportTest, AWriteTheChipHasNoRoomForIsNeverHandedOver) {
    using namespace std::chrono_literals;
    stubhid::Device full = bridgeAt(kBridgePath);
    full.txWaiting = 480;
    stubhid::addDevice(full);
    const HID_UART_DEVICE device = openFirst();
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 100), HID_UART_SUCCESS);
    const uint8_t hi[] = {'h', 'i'};
    uint32_t written = 9;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HidUart_Write(device, hi, 2, &written), HID_UART_WRITE_TIMED_OUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(written, 0u);

    change(kBridgePath, [](stubhid::Device& d) { d.txWaiting = 0; });
    const uint8_t ho[] = {'h', 'o'};
    EXPECT_EQ(HidUart_Write(device, ho, 2, &written), HID_UART_SUCCESS);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(HidUart_Close(device), HID_UART_SUCCESS);
    m_opened.clear();
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.writes; }),
              std::vector<Bytes>{dataReport("ho")});
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.blockedWrites; }), 0);
}

// A full-speed interrupt OUT endpoint carries one report a 1 ms frame: a
// chip that always has room still takes 4096 bytes, 66 reports, no faster
// than that, though its line at 1,000,000 baud would carry them in 41 ms.
TEST_F(HidapiTransportTest, AWriteGoesOneReportAFrame) {
    using namespace std::chrono_literals;
    stubhid::addDevice(bridgeAt(kBridgePath));
    const HID_UART_DEVICE device = openFirst();
    ASSERT_EQ(HidUart_SetUartConfig(device, 1'000'000, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                                    HID_UART_SHORT_STOP_BIT, HID_UART_NO_FLOW_CONTROL),
              HID_UART_SUCCESS);
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 2000), HID_UART_SUCCESS);
    const Bytes data(4096, 'x');
    uint32_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(HidUart_Write(device, data.data(), 4096, &written), HID_UART_SUCCESS);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(written, 4096u);
    const std::size_t reports =
        look(kBridgePath, [](const stubhid::Device& d) { return d.writes.size(); });
    EXPECT_GE(reports, 65u);
    // The first report goes in the frame under way, each other in one more.
    EXPECT_GE(took, std::chrono::milliseconds(reports - 1));
}

// The writer has a hidapi handle of its own: a report the chip NAKs holds
// that handle for up to 5 s, and nothing else on the bridge waits for it.
TEST_F(HidapiTransportTest, FeatureRequestsAndCloseNeverWaitBehindABlockedWrite) {
    using namespace std::chrono_literals;
    stubhid::addDevice(bridgeAt(kBridgePath));
    const HID_UART_DEVICE device = openFirst();
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 100), HID_UART_SUCCESS);
    change(kBridgePath, [](stubhid::Device& d) {
        d.refuseWritesUntil = std::chrono::steady_clock::now() + 60s;
    });
    const uint8_t hi[] = {'h', 'i'};
    uint32_t written = 0;
    // The chip said its FIFO was empty: the count vouched for the report,
    // and it went to the kernel, where it stays.
    ASSERT_EQ(HidUart_Write(device, hi, 2, &written), HID_UART_WRITE_TIMED_OUT);
    EXPECT_EQ(written, 2u);
    auto start = std::chrono::steady_clock::now();
    uint8_t part = 0;
    uint8_t version = 0;
    EXPECT_EQ(HidUart_GetPartNumber(device, &part, &version), HID_UART_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    start = std::chrono::steady_clock::now();
    // The report is still in the kernel: it may never leave the bridge.
    EXPECT_EQ(HidUart_Close(device), HID_UART_WRITE_TIMED_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
    m_opened.clear();
}

// A close with no report in the kernel joins the writer: no thread and no
// handle of the bridge outlives it. One with a report there returns at once
// and leaves the writer to close the handles once that write has ended.
TEST_F(HidapiTransportTest, CloseLeavesNothingBehindButAWriteInTheKernel) {
    using namespace std::chrono_literals;
    stubhid::addDevice(bridgeAt(kBridgePath));
    const uint8_t hi[] = {'h', 'i'};
    uint32_t written = 0;
    for (int round = 0; round < 10; ++round) {
        const HID_UART_DEVICE device = openFirst();
        ASSERT_EQ(HidUart_Write(device, hi, 2, &written), HID_UART_SUCCESS);
        ASSERT_EQ(HidUart_Close(device), HID_UART_SUCCESS);
        m_opened.clear();
        ASSERT_EQ(stubhid::openHandles(), 0) << "round " << round;
    }
    const HID_UART_DEVICE device = openFirst();
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 50), HID_UART_SUCCESS);
    change(kBridgePath, [](stubhid::Device& d) {
        d.refuseWritesUntil = std::chrono::steady_clock::now() + 300ms;
    });
    ASSERT_EQ(HidUart_Write(device, hi, 2, &written), HID_UART_WRITE_TIMED_OUT);
    EXPECT_EQ(HidUart_Close(device), HID_UART_WRITE_TIMED_OUT);
    m_opened.clear();
    EXPECT_EQ(stubhid::openHandles(), 3);
    const auto closedBy = std::chrono::steady_clock::now() + 1s;
    while (stubhid::openHandles() > 0 && std::chrono::steady_clock::now() < closedBy) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(stubhid::openHandles(), 0);
}

} // namespace
