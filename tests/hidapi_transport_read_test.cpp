// The hidapi transport's reads: input reports, signals and hang-ups.
#include "HidapiTransportFixture.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace hidapitest;

// One report a millisecond for `count` milliseconds, each with one byte.
std::vector<Bytes> byteReports(std::size_t count) {
    std::vector<Bytes> reports;
    for (std::size_t i = 0; i < count; ++i) {
        reports.push_back({1, static_cast<uint8_t>(i)});
    }
    return reports;
}

Bytes bytesOf(const std::vector<Bytes>& reports) {
    Bytes bytes;
    for (const Bytes& report : reports) {
        bytes.insert(bytes.end(), report.begin() + 1, report.begin() + 1 + report[0]);
    }
    return bytes;
}

// Reads until `count` bytes came or a second passed.
Bytes readAll(HID_UART_DEVICE device, std::size_t count) {
    Bytes got;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < count && std::chrono::steady_clock::now() < giveUp) {
        uint8_t buffer[1000];
        uint32_t n = 0;
        HidUart_Read(device, buffer, sizeof buffer, &n);
        got.insert(got.end(), buffer, buffer + n);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
}

// The kernel keeps 63 reports per handle, 63 ms of a busy bridge: a reader
// that waits behind a write stuck in the kernel loses what comes meanwhile.
// A write ends at its write timeout, its report counted as handed over, and
// the next hands nothing over behind a report the chip NAKs.
TEST_F(HidapiTransportTest, ABlockedWriteNeitherStarvesTheReaderNorOutlastsTheWriteTimeout) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        std::chrono::milliseconds refused;
        uint32_t writeTimeoutMs;
        HID_UART_STATUS status;
        uint32_t secondWritten;
    } cases[] = {
        {"refused for 150 ms", 150ms, 2000, HID_UART_SUCCESS, 2},
        {"never taken", 60s, 100, HID_UART_WRITE_TIMED_OUT, 0},
    };
    for (const auto& c : cases) {
        stubhid::reset();
        stubhid::addDevice(bridgeAt(kBridgePath));
        const HID_UART_DEVICE device = openFirst();
        ASSERT_EQ(HidUart_SetTimeouts(device, 0, c.writeTimeoutMs), HID_UART_SUCCESS);
        const std::vector<Bytes> sent = byteReports(300);
        const auto start = std::chrono::steady_clock::now();
        change(kBridgePath, [&](stubhid::Device& d) { d.refuseWritesUntil = start + c.refused; });
        stubhid::send(kBridgePath, sent);
        const uint8_t hi[] = {'h', 'i'};
        uint32_t written = 0;
        EXPECT_EQ(HidUart_Write(device, hi, 2, &written), c.status) << c.name;
        EXPECT_EQ(written, 2u) << c.name;
        EXPECT_EQ(HidUart_Write(device, hi, 2, &written), c.status) << c.name;
        EXPECT_EQ(written, c.secondWritten) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
        EXPECT_EQ(readAll(device, 300), bytesOf(sent)) << c.name;
        EXPECT_EQ(stubhid::droppedReports(), 0u) << c.name;
        EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.writes.size(); }),
                  c.secondWritten == 0 ? 0u : 2u)
            << c.name;
        HidUart_Close(device);
        m_opened.clear();
    }
}

TEST_F(HidapiTransportTest, ReadsInputReportsIdFirstAndTrustsTheCount) {
    stubhid::addDevice(bridgeAt(kBridgePath));
    const HID_UART_DEVICE device = openFirst();
    ASSERT_EQ(HidUart_SetTimeouts(device, 2000, 100), HID_UART_SUCCESS);
    Bytes padded(64, 0xEE);
    padded[0] = 3;
    padded[1] = 'a';
    padded[2] = 'b';
    padded[3] = 'c';
    stubhid::send(kBridgePath, {padded, {1, 'd'}});
    uint8_t buffer[4] = {};
    uint32_t got = 0;
    EXPECT_EQ(HidUart_Read(device, buffer, 4, &got), HID_UART_SUCCESS);
    EXPECT_EQ(std::string(buffer, buffer + got), "abcd");
}

TEST_F(HidapiTransportTest, ABridgeThatIsGoneFailsAWriteAtOnce) {
    stubhid::addDevice(bridgeAt(kBridgePath));
    const HID_UART_DEVICE device = openFirst();
    // At disconnect the kernel removes the node's sysfs entry as well.
    stubhid::setGone(kBridgePath, true);
    fs::remove_all(m_sysfs / fs::path(kBridgePath).filename());
    const uint8_t hi[] = {'h', 'i'};
    uint32_t written = 9;
    EXPECT_EQ(HidUart_Write(device, hi, 2, &written), HID_UART_WRITE_ERROR);
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.writes.size(); }), 0u);
}

// A poll cut short by a signal makes hid_read_timeout fail with EINTR:
// nothing is wrong with the bridge.
TEST_F(HidapiTransportTest, ASignalIsNoReadError) {
    using namespace std::chrono_literals;
    stubhid::addDevice(bridgeAt(kBridgePath));
    const HID_UART_DEVICE device = openFirst();
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 100), HID_UART_SUCCESS);
    change(kBridgePath, [](stubhid::Device& d) {
        d.interruptReadsUntil = std::chrono::steady_clock::now() + 300ms;
    });
    std::this_thread::sleep_for(100ms);
    uint8_t buffer[16];
    uint32_t got = 9;
    EXPECT_EQ(HidUart_Read(device, buffer, sizeof buffer, &got), HID_UART_READ_TIMED_OUT);
    EXPECT_EQ(got, 0u);
    stubhid::send(kBridgePath, {{2, 'o', 'k'}});
    EXPECT_EQ(readAll(device, 2), (Bytes{'o', 'k'}));
}

// hidapi 0.13.1 fails a read of a device that hung up without setting
// errno: an EINTR left over from an earlier signal must not hide it.
TEST_F(HidapiTransportTest, AHangUpAfterASignalIsAReadError) {
    using namespace std::chrono_literals;
    stubhid::addDevice(bridgeAt(kBridgePath));
    const HID_UART_DEVICE device = openFirst();
    ASSERT_EQ(HidUart_SetTimeouts(device, 300, 100), HID_UART_SUCCESS);
    change(kBridgePath, [](stubhid::Device& d) {
        d.interruptReadsUntil = std::chrono::steady_clock::now() + 30ms;
    });
    std::this_thread::sleep_for(100ms);
    // The node stays in sysfs, as a container may keep it: only the read
    // tells.
    stubhid::setGone(kBridgePath, true);
    uint8_t buffer[16];
    uint32_t got = 9;
    EXPECT_EQ(HidUart_Read(device, buffer, sizeof buffer, &got), HID_UART_READ_ERROR);
    EXPECT_EQ(got, 0u);
}

// Only reports 0x01 to 0x3F carry UART data; the kernel passes on any other
// input report the descriptor declares.
TEST_F(HidapiTransportTest, KeepsOtherInputReportsOutOfTheData) {
    bridge::report::ReportLayout layout = testing_support::fullLengthLayout();
    layout.input[0x44] = 8;
    listAsHidraw(kBridgePath, deviceNumbers(kBridgePath), layout);
    stubhid::addDevice(bridgeAt(kBridgePath));
    const HID_UART_DEVICE device = openFirst();
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 100), HID_UART_SUCCESS);
    stubhid::send(kBridgePath, {{0x44, 5, 6, 7, 8, 9, 10, 11, 12}, {2, 'o', 'k'}});
    EXPECT_EQ(readAll(device, 2), (Bytes{'o', 'k'}));
}

// hidraw gives a new device the lowest free node number: the node listed may
// hold another bridge by the time it is opened.
TEST_F(HidapiTransportTest, OpensNoBridgeButTheOneListed) {
    stubhid::addDevice(bridgeAt(kBridgePath));
    uint32_t count = 0;
    ASSERT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
    ASSERT_EQ(count, 1u);
    change(kBridgePath, [](stubhid::Device& d) { d.serialNumber = "2002"; });
    HID_UART_DEVICE device = nullptr;
    EXPECT_EQ(HidUart_Open(&device, 0, 0, 0), HID_UART_DEVICE_NOT_FOUND);
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(look(kBridgePath, [](const stubhid::Device& d) { return d.featureSets.empty(); }));
}

// The kernel removes /sys/class/hidraw/hidrawN at disconnect; a /dev node can
// stay, as in a container.
TEST_F(HidapiTransportTest, ABridgeIsGoneWhenItsSysfsEntryIs) {
    const struct {
        bool entryRemoved;
        HID_UART_STATUS close;
    } cases[] = {{true, HID_UART_SUCCESS}, {false, HID_UART_DEVICE_IO_FAILED}};
    for (const auto& c : cases) {
        stubhid::reset();
        listAsHidraw(kBridgePath, deviceNumbers(kBridgePath));
        stubhid::addDevice(bridgeAt(kBridgePath));
        const HID_UART_DEVICE device = openFirst();
        ASSERT_EQ(HidUart_SetTimeouts(device, 0, 0), HID_UART_SUCCESS);
        change(kBridgePath, [](stubhid::Device& d) { d.featureLengths.erase(0x41); });
        if (c.entryRemoved) {
            fs::remove_all(m_sysfs / fs::path(kBridgePath).filename());
        }
        EXPECT_EQ(HidUart_Close(device), c.close) << "entry removed: " << c.entryRemoved;
        m_opened.clear();
    }
}

// hidapi converts udev's strings with mbstowcs: in a locale that is not
// UTF-8 a name such as "1009-Säge" comes out empty.
TEST_F(HidapiTransportTest, ListsANonAsciiSerialWholeOnceUtf8IsSelected) {
    stubhid::Device device = bridgeAt(kBridgePath);
    device.serialNumber = "1009-S\xC3\xA4ge";
    stubhid::addDevice(device);
    const auto serial = [] {
        uint32_t count = 0;
        EXPECT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
        char text[HID_UART_DEVICE_STRLEN] = {};
        EXPECT_EQ(HidUart_GetString(0, 0, 0, text, HID_UART_GET_SERIAL_STR), HID_UART_SUCCESS);
        return std::string(text);
    };
    ASSERT_TRUE(std::setlocale(LC_CTYPE, "C"));
    EXPECT_EQ(serial(), "");
    ASSERT_TRUE(bridge::selectUtf8Ctype());
    EXPECT_EQ(serial(), "1009-S\xC3\xA4ge");
}

} // namespace
