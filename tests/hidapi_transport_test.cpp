// bridge/HidapiTransport.cpp itself, on a stub hidapi with hidraw's rules
// instead of the real library, and a sysfs folder of the test's own.
#include "BridgeLayouts.h"
#include "bridge/HidTransport.h"
#include "bridge/HidUart.h"
#include "bridge/HidapiTransport.h"
#include "bridge/ReportDescriptor.h"
#include "stub_hidapi/StubHidapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Character devices every Linux system has, standing in for hidraw nodes:
// the test's sysfs folder lists them as hidraw nodes.
constexpr const char* kBridgePath = "/dev/null";
constexpr const char* kOtherPath = "/dev/zero";

std::string deviceNumbers(const char* path) {
    struct stat node {};
    EXPECT_EQ(stat(path, &node), 0) << path;
    return std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
}

class HidapiTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ondaro-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        sysfs_ = pattern;
        listAsHidraw(kBridgePath, deviceNumbers(kBridgePath));
        stubhid::reset();
        transport_ = std::make_unique<bridge::HidapiTransport>(sysfs_.string());
        bridge::SetHidTransport(transport_.get());
    }

    void TearDown() override {
        for (HID_UART_DEVICE device : opened_) {
            HidUart_Close(device);
        }
        bridge::SetHidTransport(nullptr);
        stubhid::reset();
        fs::remove_all(sysfs_);
    }

    void listAsHidraw(const std::string& path, const std::string& numbers) {
        const fs::path entry = sysfs_ / fs::path(path).filename();
        fs::create_directories(entry / "device");
        std::ofstream(entry / "dev") << numbers << "\n";
        const Bytes descriptor =
            bridge::report::writeReportDescriptor(testing_support::fullLengthLayout());
        std::ofstream(entry / "device" / "report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptor.data()),
                   static_cast<std::streamsize>(descriptor.size()));
    }

    static stubhid::Device bridgeAt(const std::string& path) {
        stubhid::Device device;
        device.path = path;
        device.serialNumber = L"S\u00e91";
        device.product = L"XKV 100";
        device.manufacturer = L"XKV Instruments";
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
        opened_.push_back(device);
        return device;
    }

    fs::path sysfs_;
    std::unique_ptr<bridge::HidapiTransport> transport_;
    std::vector<HID_UART_DEVICE> opened_;
};

TEST_F(HidapiTransportTest, ListsABridgeOnceThoughHidapiListsItPerCollection) {
    stubhid::addDevice(bridgeAt(kBridgePath));
    ASSERT_EQ(transport_->enumerate().size(), 2u);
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
    Bytes enable(64, 0);
    enable[0] = 0x41;
    enable[1] = 0x01;
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.featureSets; }),
              std::vector<Bytes>{enable});
    EXPECT_TRUE(look(kBridgePath, [](const stubhid::Device& d) { return d.uartEnabled; }));
}

TEST_F(HidapiTransportTest, RefusesANodeThatIsNotHidrawBeforeHidapiSeesIt) {
    const fs::path plainFile = sysfs_ / "hidraw7";
    std::ofstream(plainFile) << "not a device";
    listAsHidraw(kOtherPath, "1:99"); // numbers of another node
    const std::string cases[] = {plainFile.string(), "/dev/full", kOtherPath,
                                 (sysfs_ / "no-such-node").string()};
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

TEST_F(HidapiTransportTest, AWriteWaitsForRoomAndNeverBlocksInTheKernel) {
    stubhid::addDevice(bridgeAt(kBridgePath));
    const HID_UART_DEVICE device = openFirst();
    ASSERT_EQ(HidUart_SetTimeouts(device, 0, 100), HID_UART_SUCCESS);
    change(kBridgePath, [](stubhid::Device& d) { d.txWaiting = 480; });
    const uint8_t hi[] = {'h', 'i'};
    uint32_t written = 9;
    EXPECT_EQ(HidUart_Write(device, hi, 2, &written), HID_UART_WRITE_TIMED_OUT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.blockedWrites; }), 0);

    change(kBridgePath, [](stubhid::Device& d) { d.txWaiting = 0; });
    EXPECT_EQ(HidUart_Write(device, hi, 2, &written), HID_UART_SUCCESS);
    Bytes report(64, 0);
    report[0] = 2;
    report[1] = 'h';
    report[2] = 'i';
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.writes; }),
              std::vector<Bytes>{report});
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
    change(kBridgePath, [&](stubhid::Device& d) {
        d.input.push_back(padded);
        d.input.push_back({1, 'd'});
    });
    uint8_t buffer[4] = {};
    uint32_t got = 0;
    EXPECT_EQ(HidUart_Read(device, buffer, 4, &got), HID_UART_SUCCESS);
    EXPECT_EQ(std::string(buffer, buffer + got), "abcd");
}

TEST_F(HidapiTransportTest, ABridgeThatIsGoneFailsAWriteAtOnce) {
    stubhid::addDevice(bridgeAt(kBridgePath));
    const HID_UART_DEVICE device = openFirst();
    change(kBridgePath, [](stubhid::Device& d) { d.gone = true; });
    const uint8_t hi[] = {'h', 'i'};
    uint32_t written = 9;
    EXPECT_EQ(HidUart_Write(device, hi, 2, &written), HID_UART_WRITE_ERROR);
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.writes.size(); }), 0u);
}

} // namespace
