// The bridge library's tests share this: an emulated bench wired in as the
// library's transport, on a manual clock (or the machine's, for the real-time
// cases), and the HidUart_ calls as the program makes them.
#pragma once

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

namespace bridgetest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Sends back whatever it hears.
class EchoPeer final : public sim::UartPeer {
public:
    Bytes receive(std::span<const uint8_t> bytes, const bridge::report::UartConfig&) override {
        return {bytes.begin(), bytes.end()};
    }
};

inline Bytes pattern(std::size_t length) {
    Bytes data(length);
    std::iota(data.begin(), data.end(), uint8_t{1});
    return data;
}

inline Bytes ascii(const std::string& text) {
    return {text.begin(), text.end()};
}

class BridgeLibraryTest : public ::testing::Test {
protected:
    explicit BridgeLibraryTest(
        std::shared_ptr<sim::EmulatorClock> clock = std::make_shared<sim::ManualClock>())
        : m_bench(std::move(clock)) {}

    void SetUp() override { bridge::SetHidTransport(&m_transport); }

    void TearDown() override {
        for (HID_UART_DEVICE device : m_opened) {
            HidUart_Close(device);
        }
        bridge::SetHidTransport(nullptr);
    }

    std::shared_ptr<sim::EmulatedBridge> addBridge(const std::string& serial) {
        return m_bench.addBridge({serial});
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
                m_opened.push_back(device);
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
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_bench.clock().now()).count();
    }

    std::pair<uint32_t, uint32_t> losses(HID_UART_DEVICE device) {
        uint32_t overflow = 99;
        uint32_t overruns = 99;
        EXPECT_EQ(HidUart_GetReceiveLosses(device, &overflow, &overruns), HID_UART_SUCCESS);
        return {overflow, overruns};
    }

    sim::Bench m_bench;
    sim::EmulatorTransport m_transport{m_bench};
    std::vector<HID_UART_DEVICE> m_opened;
};

// The bridge on the machine's clock: its time passes whether or not the
// library's reader keeps up, as a real bridge's does.
class RealTimeBridgeTest : public BridgeLibraryTest {
protected:
    RealTimeBridgeTest() : BridgeLibraryTest(std::make_shared<sim::RealClock>()) {}
};

// Every call that takes a handle, each returning its status.
inline std::vector<std::pair<const char*, HID_UART_STATUS>> callEverything(HID_UART_DEVICE device,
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

} // namespace bridgetest
