// The bridge library as the program sees it: only the HidUart_ functions,
// over an emulated bench on a manual clock. The emulated chip is reached into
// only to see what it received, to inject faults and to let time pass.
#include "BridgeLayouts.h"
#include "bridge/HidTransport.h"
#include "bridge/HidUart.h"
#include "bridge/ReportCodec.h"
#include "bridge/ReportDescriptor.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"

#include <gtest/gtest.h>
#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Sends back whatever it hears.
class EchoPeer final : public sim::UartPeer {
public:
    Bytes receive(std::span<const uint8_t> bytes, const bridge::report::UartConfig&) override {
        return {bytes.begin(), bytes.end()};
    }
};

Bytes pattern(std::size_t length) {
    Bytes data(length);
    std::iota(data.begin(), data.end(), uint8_t{1});
    return data;
}

Bytes ascii(const std::string& text) {
    return {text.begin(), text.end()};
}

class BridgeLibraryTest : public ::testing::Test {
protected:
    explicit BridgeLibraryTest(
        std::shared_ptr<sim::EmulatorClock> clock = std::make_shared<sim::ManualClock>())
        : bench_(std::move(clock)) {}

    void SetUp() override { bridge::SetHidTransport(&transport_); }

    void TearDown() override {
        for (HID_UART_DEVICE device : opened_) {
            HidUart_Close(device);
        }
        bridge::SetHidTransport(nullptr);
    }

    std::shared_ptr<sim::EmulatedBridge> addBridge(const std::string& serial) {
        return bench_.addBridge({serial});
    }

    uint32_t enumerate(uint16_t vid = 0, uint16_t pid = 0) {
        uint32_t count = 0;
        EXPECT_EQ(HidUart_GetNumDevices(&count, vid, pid), HID_UART_SUCCESS);
        return count;
    }

    std::string string(uint32_t index, uint32_t kind, uint16_t vid = 0, uint16_t pid = 0) {
        char text[HID_UART_DEVICE_STRLEN] = {};
        EXPECT_EQ(HidUart_GetString(index, vid, pid, text, kind), HID_UART_SUCCESS);
        return text;
    }

    // Opens the listed bridge with this serial number, as the program does.
    HID_UART_DEVICE open(const std::string& serial) {
        const uint32_t count = enumerate();
        for (uint32_t index = 0; index < count; ++index) {
            if (string(index, HID_UART_GET_SERIAL_STR) == serial) {
                HID_UART_DEVICE device = nullptr;
                EXPECT_EQ(HidUart_Open(&device, index, 0, 0), HID_UART_SUCCESS);
                opened_.push_back(device);
                return device;
            }
        }
        ADD_FAILURE() << "no bridge " << serial;
        return nullptr;
    }

    // Opens a bridge and sets it up as the program's connection does.
    HID_UART_DEVICE connect(const std::string& serial) {
        HID_UART_DEVICE device = open(serial);
        EXPECT_EQ(HidUart_SetUartConfig(device, 115200, HID_UART_EIGHT_DATA_BITS,
                                        HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT,
                                        HID_UART_NO_FLOW_CONTROL),
                  HID_UART_SUCCESS);
        EXPECT_EQ(HidUart_SetTimeouts(device, 0, 2000), HID_UART_SUCCESS);
        return device;
    }

    HID_UART_STATUS write(HID_UART_DEVICE device, const Bytes& data, uint32_t* written = nullptr) {
        uint32_t count = 0;
        const HID_UART_STATUS status =
            HidUart_Write(device, data.data(), static_cast<uint32_t>(data.size()), &count);
        if (written) {
            *written = count;
        }
        return status;
    }

    std::pair<HID_UART_STATUS, Bytes> read(HID_UART_DEVICE device, uint32_t count) {
        Bytes buffer(count);
        uint32_t got = 0;
        const HID_UART_STATUS status = HidUart_Read(device, buffer.data(), count, &got);
        buffer.resize(got);
        return {status, buffer};
    }

    // Time as the bench has it, in whole milliseconds.
    long long nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(bench_.clock().now()).count();
    }

    std::pair<uint32_t, uint32_t> losses(HID_UART_DEVICE device) {
        uint32_t overflow = 99;
        uint32_t overruns = 99;
        EXPECT_EQ(HidUart_GetReceiveLosses(device, &overflow, &overruns), HID_UART_SUCCESS);
        return {overflow, overruns};
    }

    sim::Bench bench_;
    sim::EmulatorTransport transport_{bench_};
    std::vector<HID_UART_DEVICE> opened_;
};

// --- Enumeration and strings ------------------------------------------------

TEST_F(BridgeLibraryTest, ListsPluggedBridgesAndFiltersOnIds) {
    addBridge("1001");
    bench_.addBridge(
        {"1002", "Sibling", "Maker", bridge::report::kVendorId, bridge::report::kProductIdSibling});
    bench_.addBridge({"9999", "Mouse", "Other", 0x1234, bridge::report::kProductIdUart});
    addBridge("1003");
    bench_.unplug("1003");

    EXPECT_EQ(enumerate(), 2u);
    EXPECT_EQ(enumerate(bridge::report::kVendorId, bridge::report::kProductIdSibling), 1u);
    EXPECT_EQ(string(0, HID_UART_GET_SERIAL_STR, bridge::report::kVendorId,
                     bridge::report::kProductIdSibling),
              "1002");
    EXPECT_EQ(enumerate(0x1234, 0), 0u);

    char text[HID_UART_DEVICE_STRLEN];
    EXPECT_EQ(HidUart_GetString(2, 0, 0, text, HID_UART_GET_SERIAL_STR), HID_UART_DEVICE_NOT_FOUND);
}

TEST_F(BridgeLibraryTest, GivesEachStringKindOfListedAndOpenBridge) {
    bench_.addBridge({"1001", "XKV 100", "XKV Instruments"});
    const struct {
        uint32_t kind;
        const char* text;
    } cases[] = {
        {HID_UART_GET_VID_STR, "10C4"},
        {HID_UART_GET_PID_STR, "EA80"},
        {HID_UART_GET_PATH_STR, "/dev/hidraw-sim0"},
        {HID_UART_GET_SERIAL_STR, "1001"},
        {HID_UART_GET_MANUFACTURER_STR, "XKV Instruments"},
        {HID_UART_GET_PRODUCT_STR, "XKV 100"},
    };
    const HID_UART_DEVICE device = open("1001");
    for (const auto& c : cases) {
        EXPECT_EQ(string(0, c.kind), c.text) << "kind " << c.kind;
        char text[HID_UART_DEVICE_STRLEN] = {};
        EXPECT_EQ(HidUart_GetOpenedString(device, text, c.kind), HID_UART_SUCCESS);
        EXPECT_STREQ(text, c.text) << "kind " << c.kind;
    }
    for (const uint32_t kind : {0u, 7u}) {
        char text[HID_UART_DEVICE_STRLEN];
        EXPECT_EQ(HidUart_GetString(0, 0, 0, text, kind), HID_UART_INVALID_PARAMETER);
        EXPECT_EQ(HidUart_GetOpenedString(device, text, kind), HID_UART_INVALID_PARAMETER);
    }
}

TEST_F(BridgeLibraryTest, CutsAnOverLongStringAtACharacterBoundary) {
    // The two bytes of "é" straddle the last byte that fits before the NUL.
    const std::string serial =
        std::string(HID_UART_DEVICE_STRLEN - 2, 'A') + "\xC3\xA9" + std::string(40, 'B');
    addBridge(serial);
    ASSERT_EQ(enumerate(), 1u);

    std::vector<char> buffer(HID_UART_DEVICE_STRLEN + 40, '\x7F');
    ASSERT_EQ(HidUart_GetString(0, 0, 0, buffer.data(), HID_UART_GET_SERIAL_STR), HID_UART_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), std::string(HID_UART_DEVICE_STRLEN - 2, 'A'));
    for (std::size_t i = HID_UART_DEVICE_STRLEN - 1; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], '\x7F') << "byte " << i << " written";
    }
}

// --- Open, configuration, close -------------------------------------------------

TEST_F(BridgeLibraryTest, OpenEnablesTheUartAndCloseDisablesIt) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = open("1001");
    EXPECT_EQ(chip->featureSets(), (std::vector<Bytes>{{0x41, 0x01}}));

    int32_t opened = 0;
    EXPECT_EQ(HidUart_IsOpened(device, &opened), HID_UART_SUCCESS);
    EXPECT_EQ(opened, 1);
    uint8_t part = 0;
    uint8_t version = 0;
    EXPECT_EQ(HidUart_GetPartNumber(device, &part, &version), HID_UART_SUCCESS);
    EXPECT_EQ(part, bridge::report::kPartNumberUart);
    EXPECT_EQ(version, sim::EmulatedBridge::kDeviceVersion);

    EXPECT_EQ(HidUart_Close(device), HID_UART_SUCCESS);
    EXPECT_EQ(chip->featureSets().back(), (Bytes{0x41, 0x00}));
    EXPECT_FALSE(chip->uartEnabled());
}

TEST_F(BridgeLibraryTest, SendsTheConfigurationReportMsbFirst) {
    const auto chip = addBridge("1001");
    connect("1001");
    EXPECT_EQ(chip->featureSets().back(),
              (Bytes{0x50, 0x00, 0x01, 0xC2, 0x00, 0x00, 0x00, 0x03, 0x00}));
}

TEST_F(BridgeLibraryTest, ReadsBackTheConfigurationSet) {
    addBridge("1001");
    const HID_UART_DEVICE device = open("1001");
    const bridge::report::UartConfig cases[] = {
        {115200, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, 0},
        {300, HID_UART_SEVEN_DATA_BITS, HID_UART_EVEN_PARITY, HID_UART_LONG_STOP_BIT,
         HID_UART_RTS_CTS_FLOW_CONTROL},
        {1'000'000, HID_UART_EIGHT_DATA_BITS, HID_UART_SPACE_PARITY, 0, 0},
        {500'000, HID_UART_FIVE_DATA_BITS, HID_UART_ODD_PARITY, HID_UART_LONG_STOP_BIT, 0},
    };
    for (const auto& set : cases) {
        ASSERT_EQ(HidUart_SetUartConfig(device, set.baudRate, set.dataBits, set.parity,
                                        set.stopBits, set.flowControl),
                  HID_UART_SUCCESS);
        bridge::report::UartConfig got;
        ASSERT_EQ(HidUart_GetUartConfig(device, &got.baudRate, &got.dataBits, &got.parity,
                                        &got.stopBits, &got.flowControl),
                  HID_UART_SUCCESS);
        EXPECT_EQ(got, set) << "baud " << set.baudRate;
    }
}

TEST_F(BridgeLibraryTest, RefusesAnInvalidConfigurationWithNothingSent) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = open("1001");
    const bridge::report::UartConfig cases[] = {
        {299, HID_UART_EIGHT_DATA_BITS, 0, 0, 0},   {1'000'001, HID_UART_SEVEN_DATA_BITS, 0, 0, 0},
        {500'001, HID_UART_SIX_DATA_BITS, 0, 0, 0}, {9600, 4, 0, 0, 0},
        {9600, HID_UART_EIGHT_DATA_BITS, 5, 0, 0},  {9600, HID_UART_EIGHT_DATA_BITS, 0, 2, 0},
        {9600, HID_UART_EIGHT_DATA_BITS, 0, 0, 2},
    };
    const std::size_t before = chip->featureSets().size();
    for (const auto& c : cases) {
        EXPECT_EQ(HidUart_SetUartConfig(device, c.baudRate, c.dataBits, c.parity, c.stopBits,
                                        c.flowControl),
                  HID_UART_INVALID_PARAMETER)
            << "baud " << c.baudRate << " data " << int{c.dataBits};
    }
    EXPECT_EQ(chip->featureSets().size(), before);
}

TEST_F(BridgeLibraryTest, PassesOnAConfigurationThatReadsBackDifferently) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    const bridge::report::UartConfig set = sim::EmulatedBridge::kDefaultConfig;
    for (const auto field :
         {sim::ConfigField::BaudRate, sim::ConfigField::DataBits, sim::ConfigField::Parity,
          sim::ConfigField::StopBits, sim::ConfigField::FlowControl}) {
        chip->faults().configReadBackDiffers = field;
        bridge::report::UartConfig got;
        ASSERT_EQ(HidUart_GetUartConfig(device, &got.baudRate, &got.dataBits, &got.parity,
                                        &got.stopBits, &got.flowControl),
                  HID_UART_SUCCESS);
        const int differing = (got.baudRate != set.baudRate) + (got.dataBits != set.dataBits) +
                              (got.parity != set.parity) + (got.stopBits != set.stopBits) +
                              (got.flowControl != set.flowControl);
        EXPECT_EQ(differing, 1) << "field " << static_cast<int>(field);
    }
}

TEST_F(BridgeLibraryTest, TellsWhyOpeningFailed) {
    const auto denied = addBridge("1001");
    denied->faults().accessDenied = true;
    addBridge("1002");
    ASSERT_EQ(enumerate(), 2u);
    bench_.unplug("1002");

    const struct {
        uint32_t index;
        HID_UART_STATUS status;
    } cases[] = {
        {0, HID_UART_DEVICE_ACCESS_ERROR},
        {1, HID_UART_DEVICE_NOT_FOUND}, // gone since the listing
        {2, HID_UART_DEVICE_NOT_FOUND}, // never listed
    };
    for (const auto& c : cases) {
        int sentinel = 0;
        HID_UART_DEVICE device = &sentinel;
        EXPECT_EQ(HidUart_Open(&device, c.index, 0, 0), c.status) << "index " << c.index;
        EXPECT_EQ(device, nullptr);
    }
}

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

// A chip that stops taking reports with room in its FIFO: the count vouched
// for the first report, which waits in the kernel, written but unconfirmed.
// Behind it nothing more is handed over (each would hold the kernel 5 s).
// The kernel drops it at its USB timeout: it never goes out.
TEST_F(BridgeLibraryTest, AChipThatStopsTakingReportsHoldsOneAndNoMore) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001"); // write timeout 2000 ms
    chip->faults().writeTimesOut = true;
    chip->clearLog();
    const long long start = nowMs();
    uint32_t written = 0;
    EXPECT_EQ(write(device, ascii("U2XK1NWP1?\r"), &written), HID_UART_WRITE_TIMED_OUT);
    EXPECT_EQ(written, 11u);
    EXPECT_EQ(nowMs() - start, 2000);
    EXPECT_EQ(write(device, ascii("U2XK1NWP1?\r"), &written), HID_UART_WRITE_TIMED_OUT);
    EXPECT_EQ(nowMs() - start, 4000);
    EXPECT_EQ(written, 0u);
    bench_.advance(std::chrono::milliseconds(5000 - (nowMs() - start)));
    chip->faults().writeTimesOut = false;
    EXPECT_EQ(write(device, ascii("ok\r"), &written), HID_UART_SUCCESS);
    EXPECT_EQ(written, 3u);
    bench_.advance(1ms);
    EXPECT_EQ(chip->transmitted(), ascii("ok\r"));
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
    EXPECT_EQ(chip->dataReports().size(), written / 63);
}

TEST_F(BridgeLibraryTest, AWriteToABridgeThatIsGoneFailsAtOnce) {
    addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    bench_.unplug("1001");
    const long long start = nowMs();
    EXPECT_EQ(write(device, ascii("U2XK1NWP1?\r")), HID_UART_WRITE_ERROR);
    EXPECT_EQ(nowMs(), start);
}

// --- Reading ------------------------------------------------------------------

TEST_F(BridgeLibraryTest, ReadTakesWhatWaitsAndKeepsTheRestForTheNextRead) {
    const auto chip = addBridge("1001");
    chip->attachPeer(std::make_shared<EchoPeer>());
    const HID_UART_DEVICE device = connect("1001");
    const Bytes data = pattern(100);
    ASSERT_EQ(write(device, data), HID_UART_SUCCESS);
    // 100 bytes out and back at 115200 baud: 17.4 ms on the lines.
    EXPECT_EQ(read(device, 1000).second.size(), 0u);
    bench_.advance(20ms);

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
    bench_.advance(20ms);
    ASSERT_EQ(read(device, 10).first, HID_UART_SUCCESS);

    chip->faults().readFails = true;
    bench_.advance(1ms);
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

// --- Handles --------------------------------------------------------------------

// Every call that takes a handle, each returning its status.
std::vector<std::pair<const char*, HID_UART_STATUS>> callEverything(HID_UART_DEVICE device,
                                                                    int32_t& opened) {
    uint8_t a = 0;
    uint8_t b = 0;
    uint8_t c = 0;
    uint8_t d = 0;
    uint32_t baud = 0;
    uint32_t count = 0;
    uint8_t buffer[16] = {'x'};
    char text[HID_UART_DEVICE_STRLEN];
    return {
        {"IsOpened", HidUart_IsOpened(device, &opened)},
        {"GetPartNumber", HidUart_GetPartNumber(device, &a, &b)},
        {"SetUartConfig", HidUart_SetUartConfig(device, 9600, 3, 0, 0, 0)},
        {"GetUartConfig", HidUart_GetUartConfig(device, &baud, &a, &b, &c, &d)},
        {"SetTimeouts", HidUart_SetTimeouts(device, 0, 0)},
        {"Read", HidUart_Read(device, buffer, sizeof buffer, &count)},
        {"Write", HidUart_Write(device, buffer, sizeof buffer, &count)},
        {"GetOpenedString", HidUart_GetOpenedString(device, text, HID_UART_GET_SERIAL_STR)},
        {"GetReceiveLosses", HidUart_GetReceiveLosses(device, &count, &count)},
        {"Close", HidUart_Close(device)},
    };
}

TEST_F(BridgeLibraryTest, AHandleThatIsNotOpenDoesNothing) {
    const auto chip = addBridge("1001");
    chip->attachPeer(std::make_shared<EchoPeer>());
    // Another bridge stays open, its reader taking data all along.
    const auto other = addBridge("1002");
    const HID_UART_DEVICE live = connect("1002");
    other->receiveOnUart(pattern(200));
    const HID_UART_DEVICE closed = connect("1001");
    ASSERT_EQ(HidUart_Close(closed), HID_UART_SUCCESS);
    chip->clearLog();
    bench_.advance(10ms);

    for (const HID_UART_DEVICE device :
         {closed, reinterpret_cast<HID_UART_DEVICE>(0xDEADBEEF), HID_UART_DEVICE{nullptr}}) {
        int32_t opened = 7;
        for (const auto& [name, status] : callEverything(device, opened)) {
            EXPECT_EQ(status, HID_UART_INVALID_HANDLE) << name << " on " << device;
        }
        EXPECT_EQ(opened, 0);
    }
    EXPECT_TRUE(chip->featureSets().empty());
    EXPECT_TRUE(chip->dataReports().empty());
    bench_.advance(10ms);
    EXPECT_EQ(read(live, 1000).second, pattern(200));
}

TEST_F(BridgeLibraryTest, NeverGivesAClosedHandleValueAgain) {
    addBridge("1001");
    const HID_UART_DEVICE first = open("1001");
    ASSERT_EQ(HidUart_Close(first), HID_UART_SUCCESS);
    std::set<HID_UART_DEVICE> seen = {first};
    HID_UART_DEVICE last = nullptr;
    for (int i = 0; i < 20; ++i) {
        last = open("1001");
        EXPECT_TRUE(seen.insert(last).second) << "handle " << last << " came again";
        ASSERT_EQ(HidUart_Close(last), HID_UART_SUCCESS);
    }
    last = open("1001");
    uint8_t part = 0;
    uint8_t version = 0;
    EXPECT_EQ(HidUart_GetPartNumber(first, &part, &version), HID_UART_INVALID_HANDLE);
    EXPECT_EQ(HidUart_GetPartNumber(last, &part, &version), HID_UART_SUCCESS);
}

TEST_F(BridgeLibraryTest, NullPointersGiveInvalidParameter) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    chip->clearLog();
    uint8_t a = 0;
    uint32_t n = 0;
    int32_t flag = 0;
    uint8_t buffer[4] = {};
    const std::pair<const char*, HID_UART_STATUS> calls[] = {
        {"GetNumDevices", HidUart_GetNumDevices(nullptr, 0, 0)},
        {"GetString", HidUart_GetString(0, 0, 0, nullptr, HID_UART_GET_SERIAL_STR)},
        {"Open", HidUart_Open(nullptr, 0, 0, 0)},
        {"IsOpened", HidUart_IsOpened(device, nullptr)},
        {"GetPartNumber", HidUart_GetPartNumber(device, nullptr, &a)},
        {"GetUartConfig", HidUart_GetUartConfig(device, &n, &a, &a, &a, nullptr)},
        {"Read buffer", HidUart_Read(device, nullptr, 4, &n)},
        {"Read count", HidUart_Read(device, buffer, 4, nullptr)},
        {"Write buffer", HidUart_Write(device, nullptr, 4, &n)},
        {"Write count", HidUart_Write(device, buffer, 4, nullptr)},
        {"GetOpenedString", HidUart_GetOpenedString(device, nullptr, HID_UART_GET_SERIAL_STR)},
        {"GetReceiveLosses", HidUart_GetReceiveLosses(device, &n, nullptr)},
        {"GetHidGuid", HidUart_GetHidGuid(nullptr)},
        {"GetLibraryVersion", HidUart_GetLibraryVersion(&a, &a, nullptr)},
        {"GetHidLibraryVersion", HidUart_GetHidLibraryVersion(nullptr, &a, &flag)},
    };
    for (const auto& [name, status] : calls) {
        EXPECT_EQ(status, HID_UART_INVALID_PARAMETER) << name;
    }
    EXPECT_TRUE(chip->featureSets().empty());
    EXPECT_TRUE(chip->dataReports().empty());
}

// --- A bridge that goes away --------------------------------------------------------

TEST_F(BridgeLibraryTest, AnUnpluggedBridgeFailsEveryExchangeAndCloseStillFreesIt) {
    addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    bench_.unplug("1001");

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

    bench_.plug("1001");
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
    bench_.addXkvBridge({"1001"}, sim::Bench::defaultNetworkSettings(0));
    const HID_UART_DEVICE device = connect("1001");
    uint32_t written = 0;
    ASSERT_EQ(write(device, ascii("U2XK1NWP1?\r"), &written), HID_UART_SUCCESS);
    EXPECT_EQ(written, 11u);
    // 11 bytes out, 24 back: 3 ms on the lines at 115200 baud.
    bench_.advance(4ms);
    EXPECT_EQ(read(device, 1000), std::make_pair(HID_UART_STATUS{HID_UART_READ_TIMED_OUT},
                                                 ascii("U2XK1NWP1=192,168,0,10\r\n")));
}

TEST_F(BridgeLibraryTest, TheXkvDeviceHearsNothingAtOtherLineSettings) {
    const auto chip = bench_.addXkvBridge({"1001"}, sim::Bench::defaultNetworkSettings(0));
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
        bench_.advance(20ms);
        EXPECT_EQ(chip->transmitted(), ascii("U2XK1NWP1?\r"));
        EXPECT_EQ(read(device, 1000).second, Bytes{}) << "baud " << c.baudRate;
    }
}

// --- Receiving while the program looks away -----------------------------------------

// The bridge on the machine's clock: its time passes whether or not the
// library's reader keeps up, as a real bridge's does.
class RealTimeBridgeTest : public BridgeLibraryTest {
protected:
    RealTimeBridgeTest() : BridgeLibraryTest(std::make_shared<sim::RealClock>()) {}
};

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

// A listing made on one thread (a parallel batch, a hot-plug refresh) never
// changes which bridge another thread's index names.
TEST_F(BridgeLibraryTest, EachThreadsIndicesNameItsOwnListing) {
    addBridge("1001");
    addBridge("1002");
    ASSERT_EQ(enumerate(), 2u);
    std::thread other([this] {
        bench_.unplug("1001");
        uint32_t count = 0;
        EXPECT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
        EXPECT_EQ(count, 1u);
        char text[HID_UART_DEVICE_STRLEN] = {};
        EXPECT_EQ(HidUart_GetString(0, 0, 0, text, HID_UART_GET_SERIAL_STR), HID_UART_SUCCESS);
        EXPECT_STREQ(text, "1002");
    });
    other.join();
    EXPECT_EQ(string(1, HID_UART_GET_SERIAL_STR), "1002");
    HID_UART_DEVICE device = nullptr;
    ASSERT_EQ(HidUart_Open(&device, 1, 0, 0), HID_UART_SUCCESS);
    opened_.push_back(device);
    char text[HID_UART_DEVICE_STRLEN] = {};
    ASSERT_EQ(HidUart_GetOpenedString(device, text, HID_UART_GET_SERIAL_STR), HID_UART_SUCCESS);
    EXPECT_STREQ(text, "1002");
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
        bench_.advance(50ms);
    }
    EXPECT_EQ(got, pattern(100));
    EXPECT_EQ(chip->controlRequests(), before) << "reads";
    ASSERT_EQ(write(device, pattern(kFifoSize)), HID_UART_SUCCESS);
    EXPECT_EQ(chip->controlRequests(), before) << "a write the TX FIFO holds";
    bench_.advance(100ms);
    // A longer one asks the chip about once per half a FIFO, and never once
    // per report: only the chip's own count can show that it stopped taking
    // bytes where the kernel's path takes every report at once.
    ASSERT_EQ(write(device, pattern(4096)), HID_UART_SUCCESS);
    bench_.advance(400ms);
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
            bench_.advance(50ms);
            ASSERT_EQ(setBaud(c.writeBaud), HID_UART_SUCCESS);
        }
        EXPECT_EQ(write(device, pattern(10)), HID_UART_SUCCESS) << c.name;
        EXPECT_GE(nowMs() - start, c.roomMs) << c.name;
        EXPECT_LE(nowMs() - start, std::max(c.roomMs, 50LL) + 10) << c.name;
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
        bench_.advance(400ms);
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
    const uint64_t listener = bench_.clock().addStepListener([&] {
        if (!pulled && nowMs() >= pullAt) {
            pulled = true;
            chip->setPlugged(false);
        }
    });
    uint32_t written = 0;
    EXPECT_EQ(write(device, pattern(1000), &written), HID_UART_WRITE_ERROR);
    bench_.clock().removeStepListener(listener);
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
        {"400 bytes at 1200 baud: 3.3 s on the line", 1200, false, 3333, 3360, HID_UART_SUCCESS},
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
    bench_.advance(1ms);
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
        bench_.advance(50ms);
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
        bench_.advance(40ms);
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

// --- Report lengths from the descriptor ----------------------------------------------

TEST_F(BridgeLibraryTest, SendsEveryReportAtItsDeclaredLength) {
    const auto chip = addBridge("1001");
    chip->attachPeer(std::make_shared<EchoPeer>());
    chip->setReportDescriptor(
        bridge::report::writeReportDescriptor(testing_support::fullLengthLayout()));
    const HID_UART_DEVICE device = connect("1001");
    Bytes enable(64, 0);
    enable[0] = 0x41;
    enable[1] = 0x01;
    ASSERT_GE(chip->featureSets().size(), 2u);
    EXPECT_EQ(chip->featureSets()[0], enable);
    EXPECT_EQ(chip->featureSets()[1].size(), 64u);
    EXPECT_EQ(Bytes(chip->featureSets()[1].begin(), chip->featureSets()[1].begin() + 9),
              (Bytes{0x50, 0x00, 0x01, 0xC2, 0x00, 0x00, 0x00, 0x03, 0x00}));

    ASSERT_EQ(write(device, ascii("hi")), HID_UART_SUCCESS);
    Bytes report(64, 0);
    report[0] = 2;
    report[1] = 'h';
    report[2] = 'i';
    EXPECT_EQ(chip->dataReports(), std::vector<Bytes>{report});
    bench_.advance(5ms);
    EXPECT_EQ(read(device, 10).second, ascii("hi"));
}

TEST_F(BridgeLibraryTest, RefusesABridgeWhoseDescriptorItCannotUse) {
    using bridge::report::ReportLayout;
    const Bytes expected =
        bridge::report::writeReportDescriptor(bridge::report::expectedBridgeLayout());
    const auto withLayout = [](auto change) {
        ReportLayout layout = bridge::report::expectedBridgeLayout();
        change(layout);
        return bridge::report::writeReportDescriptor(layout);
    };
    const struct {
        const char* name;
        Bytes descriptor;
        HID_UART_STATUS status;
    } cases[] = {
        {"unreadable", {}, HID_UART_DEVICE_IO_FAILED},
        {"truncated", Bytes(expected.begin(), expected.end() - 3), HID_UART_DEVICE_NOT_SUPPORTED},
        {"no UART configuration report", withLayout([](ReportLayout& l) { l.feature.erase(0x50); }),
         HID_UART_DEVICE_NOT_SUPPORTED},
        {"configuration report shorter than its bytes",
         withLayout([](ReportLayout& l) { l.feature[0x50] = 4; }), HID_UART_DEVICE_NOT_SUPPORTED},
        {"status report longer than a report buffer",
         withLayout([](ReportLayout& l) { l.feature[0x42] = 200; }), HID_UART_DEVICE_NOT_SUPPORTED},
        {"a data report missing", withLayout([](ReportLayout& l) { l.input.erase(17); }),
         HID_UART_DEVICE_NOT_SUPPORTED},
        {"a data report too short for its count",
         withLayout([](ReportLayout& l) { l.output[63] = 62; }), HID_UART_DEVICE_NOT_SUPPORTED},
    };
    const auto chip = addBridge("1001");
    for (const auto& c : cases) {
        chip->setReportDescriptor(c.descriptor);
        chip->clearLog();
        ASSERT_EQ(enumerate(), 1u);
        HID_UART_DEVICE device = nullptr;
        EXPECT_EQ(HidUart_Open(&device, 0, 0, 0), c.status) << c.name;
        EXPECT_EQ(device, nullptr) << c.name;
        EXPECT_TRUE(chip->featureSets().empty()) << c.name;
    }
}

TEST_F(BridgeLibraryTest, RefusesABridgeWhoseUartDoesNotReadBackEnabled) {
    const auto chip = addBridge("1001");
    chip->faults().enableIgnored = true;
    ASSERT_EQ(enumerate(), 1u);
    HID_UART_DEVICE device = nullptr;
    EXPECT_EQ(HidUart_Open(&device, 0, 0, 0), HID_UART_DEVICE_IO_FAILED);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(chip->featureSets(), (std::vector<Bytes>{{0x41, 0x01}}));
}

TEST_F(BridgeLibraryTest, ListsABridgeOnceThoughHidrawListsItPerCollection) {
    const auto chip = addBridge("1001");
    ASSERT_EQ(chip->listings(), 2);
    ASSERT_EQ(transport_.enumerate().size(), 2u);
    EXPECT_EQ(enumerate(), 1u);
}

// --- Identity of the library --------------------------------------------------------

TEST_F(BridgeLibraryTest, GivesTheHidClassGuidAndVersions) {
    uint8_t guid[16] = {};
    ASSERT_EQ(HidUart_GetHidGuid(guid), HID_UART_SUCCESS);
    HidUartGuid expected = {
        0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    EXPECT_EQ(std::memcmp(guid, &expected, sizeof guid), 0);

    uint8_t major = 9;
    uint8_t minor = 9;
    int32_t release = 9;
    ASSERT_EQ(HidUart_GetLibraryVersion(&major, &minor, &release), HID_UART_SUCCESS);
#ifdef NDEBUG
    const int32_t releaseBuild = 1;
#else
    const int32_t releaseBuild = 0;
#endif
    EXPECT_EQ(std::make_tuple(major, minor, release), std::make_tuple(1, 0, releaseBuild));

    ASSERT_EQ(HidUart_GetHidLibraryVersion(&major, &minor, &release), HID_UART_SUCCESS);
    EXPECT_EQ(std::make_tuple(major, minor, release),
              std::make_tuple(sim::EmulatorTransport::kVersionMajor,
                              sim::EmulatorTransport::kVersionMinor, 1));
}

TEST_F(BridgeLibraryTest, FallsBackToHidapi) {
    bridge::SetHidTransport(nullptr);
    uint8_t major = 9;
    uint8_t minor = 9;
    int32_t release = 9;
    ASSERT_EQ(HidUart_GetHidLibraryVersion(&major, &minor, &release), HID_UART_SUCCESS);
    EXPECT_EQ(std::make_tuple(major, minor, release),
              std::make_tuple(HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, 1));
    // Whatever real bridges this machine has, listing them must work.
    uint32_t count = 0;
    EXPECT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
}

// --- The emulated bench ---------------------------------------------------------------

TEST(BenchTest, TellsListenersOfArrivalAndRemovalUntilUnregistered) {
    sim::Bench bench;
    std::vector<std::pair<sim::Bench::Event, std::string>> heard;
    const auto token = bench.addListener(
        [&](sim::Bench::Event event, const std::string& path) { heard.emplace_back(event, path); });
    bench.addBridge({"1001"});
    bench.addBridgeWithNextSerial(false);
    bench.unplug("1001");
    bench.unplug("1001");
    bench.plugAt(0);
    bench.removeAt(1);
    bench.removeListener(token);
    bench.addBridge({"1003"});

    using E = sim::Bench::Event;
    const std::vector<std::pair<E, std::string>> expected = {
        {E::Arrival, "/dev/hidraw-sim0"}, {E::Arrival, "/dev/hidraw-sim1"},
        {E::Removal, "/dev/hidraw-sim0"}, {E::Arrival, "/dev/hidraw-sim0"},
        {E::Removal, "/dev/hidraw-sim1"},
    };
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(bench.at(1)->identity().path, "/dev/hidraw-sim2");
    EXPECT_EQ(bench.nextFreeSerial(), "1004");
}

TEST(BenchTest, DefaultBenchHasTwoXkvDevicesWithDifferentSettings) {
    const auto bench = sim::Bench::MakeDefault();
    ASSERT_EQ(bench->size(), 2u);
    const auto first = sim::Bench::xkvDevice(*bench->at(0));
    const auto second = sim::Bench::xkvDevice(*bench->at(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(bench->at(0)->identity().serialNumber, "1001");
    EXPECT_EQ(bench->at(1)->identity().serialNumber, "1002");
    EXPECT_EQ(bench->at(0)->identity().product, "XKV 100");
    EXPECT_NE(first->settings(), second->settings());
}

// --- Report decoding ------------------------------------------------------------------

TEST(ReportCodecTest, DataReportCountIsClampedToWhatIsThere) {
    Bytes full(64, 0xAB);
    full[0] = 200;
    const struct {
        Bytes report;
        std::size_t count;
    } cases[] = {
        {{}, 0},        {{0, 1, 2}, 0}, {{3, 1, 2, 3, 0, 0}, 3}, // padded
        {{5, 1, 2}, 2},                                          // short
        {full, 63},
    };
    for (const auto& c : cases) {
        const auto data = bridge::report::decodeDataReport(c.report);
        EXPECT_EQ(data.size(), c.count);
        if (!data.empty()) {
            EXPECT_EQ(data.data(), c.report.data() + 1);
        }
    }
}

} // namespace
