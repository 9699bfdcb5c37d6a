// The hidapi transport's tests share one fixture: bridge/HidapiTransport.cpp
// itself, on a stub hidapi with hidraw's rules instead of the real library,
// and a sysfs folder of the test's own.
#pragma once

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

namespace hidapitest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Character devices every Linux system has, standing in for hidraw nodes:
// the test's sysfs folder lists them as hidraw nodes.
inline constexpr const char* kBridgePath = "/dev/null";
inline constexpr const char* kOtherPath = "/dev/zero";
inline constexpr const char* kThirdPath = "/dev/full";

inline std::string deviceNumbers(const char* path) {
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

inline Bytes dataReport(const std::string& bytes) {
    Bytes report(64, 0);
    report[0] = static_cast<uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), report.begin() + 1);
    return report;
}

} // namespace hidapitest
