// The engine's tests on an emulated bench share this: the bench wired in
// as the library's transport, the library's calls as its contract allows
// them where the bench cannot make them, and a peer that spoils a device's
// answers as noise on the line would.
#pragma once

#include "QtPrinters.h"
#include "bridge/HidTransport.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"
#include "sim/XkvDevice.h"
#include "tray/BridgeCalls.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace traytest {

using tray::BridgeCalls;
using tray::bridgeCalls;

class ProvisioningTest : public ::testing::Test {
protected:
    ProvisioningTest() { bridge::SetHidTransport(&transport); }
    ~ProvisioningTest() override { bridge::SetHidTransport(nullptr); }

    std::shared_ptr<sim::EmulatedBridge> AddDevice(const std::string& serial, int settings = 1) {
        return bench.addXkvBridge({serial}, sim::Bench::defaultNetworkSettings(settings));
    }
    static std::shared_ptr<sim::XkvDevice> Device(const sim::EmulatedBridge& bridge) {
        return sim::Bench::xkvDevice(bridge);
    }

    sim::Bench bench;
    sim::EmulatorTransport transport{bench};
};

constexpr int kShortTimeoutMs = 300;

QStringList Queries() {
    return {"U2XK1DRI=1", "U2XK1NWP1?", "U2XK1NWP2?", "U2XK1NWP3?", "U2XK1NWP4?", "U2XK1NWP5?"};
}

// Library calls as the library's contract allows them and the emulated
// bench cannot make them yet, for as long as this object lives.
class ContractCalls {
public:
    explicit ContractCalls(BridgeCalls calls) : m_saved(bridgeCalls()) { bridgeCalls() = calls; }
    ~ContractCalls() { bridgeCalls() = m_saved; }
    ContractCalls(const ContractCalls&) = delete;
    ContractCalls& operator=(const ContractCalls&) = delete;

private:
    BridgeCalls m_saved;
};

// A write of `line` whose verdict never comes: handed to the kernel (and
// so delivered), or not, and then timed out.
BridgeCalls WriteTimesOutAt(std::string line, bool handedOver) {
    BridgeCalls calls;
    calls.write = [line = line + "\r", handedOver](HID_UART_DEVICE device, const uint8_t* bytes,
                                                   uint32_t count, uint32_t* written) {
        if (std::string(reinterpret_cast<const char*>(bytes), count) != line) {
            return HidUart_Write(device, bytes, count, written);
        }
        *written = 0;
        if (handedOver) {
            HidUart_Write(device, bytes, count, written);
        }
        return static_cast<HID_UART_STATUS>(HID_UART_WRITE_TIMED_OUT);
    };
    return calls;
}

// Stands between a bridge and its device and spoils the device's answer
// lines that `spoil` picks, as noise or lost bytes on the line would; the
// device itself takes every command as it comes.
class SpoilingPeer final : public sim::UartPeer {
public:
    using Spoil = std::function<std::string(const std::string& line)>;
    SpoilingPeer(std::shared_ptr<sim::XkvDevice> device, Spoil spoil)
        : m_device(std::move(device)), m_spoil(std::move(spoil)) {}

    std::vector<uint8_t> receive(std::span<const uint8_t> bytes,
                                 const bridge::report::UartConfig& config) override {
        const std::vector<uint8_t> answered = m_device->receive(bytes, config);
        std::string out, line;
        for (const uint8_t byte : answered) {
            line += static_cast<char>(byte);
            if (line.ends_with("\r\n")) {
                line.resize(line.size() - 2);
                out += m_spoil(line) + "\r\n";
                line.clear();
            }
        }
        return {out.begin(), out.end()};
    }

private:
    std::shared_ptr<sim::XkvDevice> m_device;
    Spoil m_spoil;
};

// Spoils the answers equal to `answer` from its `from`-th on (1 the
// first), `times` of them (0: all), with `how`.
SpoilingPeer::Spoil Spoiling(std::string answer, int from, int times,
                             std::function<std::string(const std::string&)> how) {
    return [answer, from, times, how, seen = 0](const std::string& line) mutable {
        if (line != answer) {
            return line;
        }
        ++seen;
        const bool spoiled = seen >= from && (times == 0 || seen < from + times);
        return spoiled ? how(line) : line;
    };
}

std::string CutValue(const std::string& line) {
    const std::size_t equals = line.find('=');
    return line.substr(0, equals + 1 + (line.size() - equals - 1) / 2);
}

// The last hop of the bench, with something that happens between the
// library's listing and its open of the node listed.
class MovingTransport final : public bridge::HidTransport {
public:
    explicit MovingTransport(bridge::HidTransport& inner) : m_inner(inner) {}
    std::function<void()> beforeFirstOpen;

    std::vector<bridge::HidDeviceInfo> enumerate() override { return m_inner.enumerate(); }
    bridge::OpenResult open(const std::string& path) override {
        if (auto once = std::exchange(beforeFirstOpen, {})) {
            once();
        }
        return m_inner.open(path);
    }
    bridge::HidLayerVersion version() const override { return m_inner.version(); }

private:
    bridge::HidTransport& m_inner;
};

} // namespace traytest
