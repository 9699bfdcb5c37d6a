// An emulated bridge chip: it answers the HID reports as a real bridge does
// and moves UART data between its FIFOs and whatever is wired to its UART.
// Everything runs synchronously on the caller's thread.
#pragma once

#include "bridge/HidTransport.h"
#include "bridge/HidUart.h"
#include "bridge/ReportCodec.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// The far end of the bridge's UART.
class UartPeer {
public:
    virtual ~UartPeer() = default;
    // Bytes that the bridge sent, with the line settings it sent them at.
    // Returns what the peer sends back, at once.
    virtual std::vector<uint8_t> receive(std::span<const uint8_t> bytes,
                                         const bridge::report::UartConfig& config) = 0;
};

struct BridgeIdentity {
    std::string serialNumber;
    std::string product;
    std::string manufacturer;
    std::string path;
    uint16_t vendorId = bridge::report::kVendorId;
    uint16_t productId = bridge::report::kProductIdUart;
    uint8_t partNumber = bridge::report::kPartNumberUart;
};

enum class ConfigField { BaudRate, DataBits, Parity, StopBits, FlowControl };

struct BridgeFaults {
    // Output reports are never taken: write returns 0 at once.
    bool writeTimesOut = false;
    bool readFails = false;
    // Get of report 0x50 answers with this field changed from what was set.
    std::optional<ConfigField> configReadBackDiffers;
    // Set of report 0x41 to "disabled" fails, so closing fails.
    bool disableFails = false;
    // Opening is refused as a permission problem.
    bool accessDenied = false;
};

class EmulatedBridge {
public:
    static constexpr uint8_t kDeviceVersion = 1;
    // While a host has the bridge open, the chip hands input reports to USB
    // as data arrives and the host's driver queues this many of them for its
    // reader; only past that does the chip's own FIFO fill and overrun.
    static constexpr std::size_t kHostInputReports = 64;
    // After power-up and reset.
    static constexpr bridge::report::UartConfig kDefaultConfig{
        115200, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT,
        HID_UART_NO_FLOW_CONTROL};

    explicit EmulatedBridge(BridgeIdentity identity);

    const BridgeIdentity& identity() const { return identity_; }
    bridge::HidDeviceInfo info() const;

    bool plugged() const { return plugged_; }
    // Unplugging ends every session: connections opened before stay dead
    // even after the bridge is plugged in again.
    void setPlugged(bool plugged);
    // Changes whenever the chip drops off the bus (unplug, reset).
    uint32_t session() const { return session_; }

    BridgeFaults& faults() { return faults_; }
    const BridgeFaults& faults() const { return faults_; }

    void attachPeer(std::shared_ptr<UartPeer> peer) { peer_ = std::move(peer); }
    const std::shared_ptr<UartPeer>& peer() const { return peer_; }

    // Host side, with HidConnection's results: bytes moved, 0 when nothing
    // moved, -1 on failure.
    int setFeature(std::span<const uint8_t> report);
    int getFeature(std::span<uint8_t> report);
    int writeReport(std::span<const uint8_t> report);
    int readReport(std::span<uint8_t> report);

    // Bytes arriving on the UART's receive line.
    void receiveOnUart(std::span<const uint8_t> bytes);

    // What the chip got: every Set Feature and output report as sent, and the
    // bytes that went out on the UART.
    const std::vector<std::vector<uint8_t>>& featureSets() const { return featureSets_; }
    const std::vector<std::vector<uint8_t>>& dataReports() const { return dataReports_; }
    const std::vector<uint8_t>& transmitted() const { return transmitted_; }
    void clearLog();

    bool uartEnabled() const { return uartEnabled_; }
    const bridge::report::UartConfig& uartConfig() const { return config_; }
    std::size_t txWaiting() const { return tx_.size(); }
    std::size_t rxWaiting() const { return rx_.size(); }
    bool overrun() const { return overrun_; }

private:
    void reset();
    void transmitWaiting();
    std::vector<uint8_t> configAsRead() const;
    static int answer(std::span<uint8_t> buffer, const std::vector<uint8_t>& report);

    BridgeIdentity identity_;
    BridgeFaults faults_;
    std::shared_ptr<UartPeer> peer_;
    bool plugged_ = true;
    uint32_t session_ = 0;

    bool uartEnabled_ = false;
    bridge::report::UartConfig config_ = kDefaultConfig;
    std::deque<uint8_t> tx_;
    std::deque<uint8_t> rx_;
    bool overrun_ = false;

    std::vector<std::vector<uint8_t>> featureSets_;
    std::vector<std::vector<uint8_t>> dataReports_;
    std::vector<uint8_t> transmitted_;
};

} // namespace sim
