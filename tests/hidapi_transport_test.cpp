// bridge/HidapiTransport.cpp itself, on a stub hidapi with hidraw's rules
// instead of the real library, and a sysfs folder of the test's own.
#include "BridgeLayouts.h"
#include "bridge/HidTransport.h"
#include "bridge/HidUart.h"
#include "bridge/HidapiTransport.h"
#include "bridge/HostLocale.h"
#include "bridge/ReportDescriptor.h"
#include "stub_hidapi/StubHidapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Character devices every Linux system has, standing in for hidraw nodes:
// the test's sysfs folder lists them as hidraw nodes.
constexpr const char* kBridgePath = "/dev/null";
constexpr const char* kOtherPath = "/dev/zero";
constexpr const char* kThirdPath = "/dev/full";

std::string deviceNumbers(const char* path) {
    struct stat node {};
    EXPECT_EQ(stat(path, &node), 0) << path;
    return std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
}

class HidapiTransportTest : public ::testing::Test {
protected:
    // hidapi needs a UTF-8 LC_CTYPE to convert the udev strings, as the
    // programs select it.
    static void SetUpTestSuite() { ASSERT_TRUE(bridge::selectUtf8Ctype()); }

    void SetUp() override {
        char pattern[] = "/tmp/ondaro-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_sysfs = pattern;
        listAsHidraw(kBridgePath, deviceNumbers(kBridgePath));
        stubhid::reset();
        m_transport = std::make_unique<bridge::HidapiTransport>(m_sysfs.string());
        bridge::SetHidTransport(m_transport.get());
    }

    void TearDown() override {
        for (HID_UART_DEVICE device : m_opened) {
            HidUart_Close(device);
        }
        bridge::SetHidTransport(nullptr);
        EXPECT_EQ(stubhid::overlappingCalls(), 0) << "hidapi handles are not safe for that";
        stubhid::reset();
        fs::remove_all(m_sysfs);
    }

    void
    listAsHidraw(const std::string& path, const std::string& numbers,
                 const bridge::report::ReportLayout& layout = testing_support::fullLengthLayout()) {
        const fs::path entry = m_sysfs / fs::path(path).filename();
        fs::create_directories(entry / "device");
        std::ofstream(entry / "dev") << numbers << "\n";
        const Bytes descriptor = bridge::report::writeReportDescriptor(layout);
        std::ofstream(entry / "device" / "report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptor.data()),
                   static_cast<std::streamsize>(descriptor.size()));
    }

    static stubhid::Device bridgeAt(const std::string& path) {
        stubhid::Device device;
        device.path = path;
        device.serialNumber = "S\xC3\xA9"
                              "1";
        device.product = "XKV 100";
        device.manufacturer = "XKV Instruments";
        for (const auto& [id, length] : testing_support::fullLengthLayout().feature) {
            device.featureLengths[id] = length;
        }
        return device;
    }

    template <typename F> void change(const std::string& path, F edit) {
        std::lock_guard lock(stubhid::lock());
        edit(*stubhid::find(path));
    }

    template <typename F> auto look(const std::string& path, F get) {
        std::lock_guard lock(stubhid::lock());
        return get(*stubhid::find(path));
    }

    HID_UART_DEVICE openFirst() {
        uint32_t count = 0;
        EXPECT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
        HID_UART_DEVICE device = nullptr;
        EXPECT_EQ(HidUart_Open(&device, 0, 0, 0), HID_UART_SUCCESS);
        m_opened.push_back(device);
        return device;
    }

    fs::path m_sysfs;
    std::unique_ptr<bridge::HidapiTransport> m_transport;
    std::vector<HID_UART_DEVICE> m_opened;
};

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

Bytes dataReport(const std::string& bytes) {
    Bytes report(64, 0);
    report[0] = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), report.begin() + 1);
    return report;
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

// hidraw holds one lock over every node: a write the chip NAKs holds it for
// the whole transfer, an open of any bridge waits for that transfer to end,
// and every request to any bridge issued while that open waits, waits too.
// No library can avoid this, so the tray opens all its bridges first.
TEST_F(HidapiTransportTest, AnOpenWaitsForAnotherBridgesBlockedWriteAndHoldsUpAllRequests) {
    using namespace std::chrono_literals;
    using std::chrono::steady_clock;
    for (const char* path : {kOtherPath, kThirdPath}) {
        listAsHidraw(path, deviceNumbers(path));
    }
    for (const char* path : {kBridgePath, kOtherPath, kThirdPath}) {
        stubhid::addDevice(bridgeAt(path));
    }
    // Listed in the order added: A, B, C.
    uint32_t count = 0;
    ASSERT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
    ASSERT_EQ(count, 3u);
    HID_UART_DEVICE a = nullptr;
    HID_UART_DEVICE c = nullptr;
    ASSERT_EQ(HidUart_Open(&a, 0, 0, 0), HID_UART_SUCCESS);
    m_opened.push_back(a);
    ASSERT_EQ(HidUart_Open(&c, 2, 0, 0), HID_UART_SUCCESS);
    m_opened.push_back(c);
    ASSERT_EQ(HidUart_SetTimeouts(a, 0, 100), HID_UART_SUCCESS);
    const auto start = steady_clock::now();
    const auto sinceStart = [start] { return steady_clock::now() - start; };
    const std::chrono::milliseconds transferEnds = 600ms;
    change(kBridgePath, [&](stubhid::Device& d) { d.refuseWritesUntil = start + transferEnds; });
    const uint8_t hi[] = {'h', 'i'};
    uint32_t written = 0;
    ASSERT_EQ(HidUart_Write(a, hi, 2, &written), HID_UART_WRITE_TIMED_OUT);
    ASSERT_EQ(written, 2u);
    uint8_t part = 0;
    uint8_t version = 0;
    auto issued = sinceStart();
    EXPECT_EQ(HidUart_GetPartNumber(c, &part, &version), HID_UART_SUCCESS);
    EXPECT_LT(sinceStart() - issued, 200ms) << "no open waits yet";

    HID_UART_STATUS openStatus = HID_UART_UNKNOWN_ERROR;
    HID_UART_DEVICE b = nullptr;
    steady_clock::duration openedAt{};
    std::thread opener([&] {
        uint32_t listed = 0;
        HidUart_GetNumDevices(&listed, 0, 0);
        openStatus = HidUart_Open(&b, 1, 0, 0);
        openedAt = sinceStart();
    });
    while (stubhid::exclusiveTakersWaiting() == 0 && sinceStart() < transferEnds) {
        std::this_thread::sleep_for(1ms);
    }
    issued = sinceStart();
    EXPECT_EQ(HidUart_GetPartNumber(c, &part, &version), HID_UART_SUCCESS);
    const auto answered = sinceStart();
    opener.join();
    ASSERT_EQ(openStatus, HID_UART_SUCCESS);
    m_opened.push_back(b);
    EXPECT_GE(openedAt, transferEnds) << "B opened before A's transfer ended";
    ASSERT_LT(issued, transferEnds) << "B's open never came to wait for A's transfer";
    EXPECT_GE(answered, transferEnds) << "C's request, issued while B's open waited, passed";
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.writes; }),
              std::vector<Bytes>{dataReport("hi")});
}

// hidraw_disconnect and hidraw_connect of any HID device, and another
// program's open or close of any node, take the same lock for writing: behind
// a report that bridge A's chip NAKs they hold every write and request to
// the healthy bridges B and D until A's transfer ends. Whoever makes the
// event does not wait.
TEST_F(HidapiTransportTest, APlugEventBehindABlockedWriteHoldsUpEveryOtherBridge) {
    using namespace std::chrono_literals;
    using std::chrono::steady_clock;
    constexpr const char* kFourthPath = "/dev/urandom";
    enum class Event { None, Unplug, Plug, ForeignOpen };
    const struct {
        const char* name;
        Event event;
    } cases[] = {
        {"C unplugged", Event::Unplug},
        {"C plugged in", Event::Plug},
        {"another program opens a node", Event::ForeignOpen},
        {"nothing else happens", Event::None},
    };
    for (const char* path : {kOtherPath, kThirdPath, kFourthPath}) {
        listAsHidraw(path, deviceNumbers(path));
    }
    for (const auto& c : cases) {
        for (HID_UART_DEVICE device : m_opened) {
            HidUart_Close(device);
        }
        m_opened.clear();
        stubhid::reset();
        for (const char* path : {kBridgePath, kOtherPath, kThirdPath, kFourthPath}) {
            stubhid::addDevice(bridgeAt(path));
        }
        uint32_t count = 0;
        ASSERT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
        ASSERT_EQ(count, 4u);
        // Listed in the order added: A, B, C, D.
        HID_UART_DEVICE a = nullptr;
        HID_UART_DEVICE b = nullptr;
        HID_UART_DEVICE d = nullptr;
        ASSERT_EQ(HidUart_Open(&a, 0, 0, 0), HID_UART_SUCCESS);
        m_opened.push_back(a);
        ASSERT_EQ(HidUart_Open(&b, 1, 0, 0), HID_UART_SUCCESS);
        m_opened.push_back(b);
        ASSERT_EQ(HidUart_Open(&d, 3, 0, 0), HID_UART_SUCCESS);
        m_opened.push_back(d);
        if (c.event == Event::Plug) {
            stubhid::setGone(kThirdPath, true);
        }
        ASSERT_EQ(HidUart_SetTimeouts(a, 0, 100), HID_UART_SUCCESS);
        ASSERT_EQ(HidUart_SetTimeouts(d, 0, 2000), HID_UART_SUCCESS);
        const auto start = steady_clock::now();
        const auto sinceStart = [start] { return steady_clock::now() - start; };
        const std::chrono::milliseconds transferEnds = 600ms;
        change(kBridgePath,
               [&](stubhid::Device& dev) { dev.refuseWritesUntil = start + transferEnds; });
        const uint8_t hi[] = {'h', 'i'};
        uint32_t written = 0;
        ASSERT_EQ(HidUart_Write(a, hi, 2, &written), HID_UART_WRITE_TIMED_OUT) << c.name;
        ASSERT_EQ(written, 2u) << c.name << ": A's report is in the kernel";

        const auto eventAt = sinceStart();
        switch (c.event) {
        case Event::None:
            break;
        case Event::Unplug:
            stubhid::setGone(kThirdPath, true);
            break;
        case Event::Plug:
            stubhid::setGone(kThirdPath, false);
            break;
        case Event::ForeignOpen:
            stubhid::foreignOpen();
            break;
        }
        EXPECT_LT(sinceStart() - eventAt, 5ms) << c.name << ": the event waited for the lock";
        const bool held = c.event != Event::None;
        EXPECT_EQ(stubhid::exclusiveTakersWaiting(), held ? 1 : 0) << c.name;

        steady_clock::duration answeredAt{};
        std::thread asker([&] {
            uint8_t part = 0;
            uint8_t version = 0;
            EXPECT_EQ(HidUart_GetPartNumber(b, &part, &version), HID_UART_SUCCESS) << c.name;
            answeredAt = sinceStart();
        });
        const auto issued = sinceStart();
        const uint8_t ok[] = {'o', 'k'};
        EXPECT_EQ(HidUart_Write(d, ok, 2, &written), HID_UART_SUCCESS) << c.name;
        asker.join();
        ASSERT_LT(issued, transferEnds) << c.name << ": too late to meet A's transfer";
        const auto takenAt = look(kFourthPath, [&](const stubhid::Device& dev) {
            return dev.writtenAt.empty() ? steady_clock::duration::max()
                                         : dev.writtenAt.front() - start;
        });
        if (held) {
            EXPECT_GE(answeredAt, transferEnds) << c.name << ": B's request passed";
            EXPECT_GE(takenAt, transferEnds) << c.name << ": D's report passed";
        } else {
            EXPECT_LT(answeredAt - issued, 100ms) << c.name;
            EXPECT_LT(takenAt - issued, 100ms) << c.name;
        }
    }
}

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
