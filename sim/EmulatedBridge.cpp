#include "sim/EmulatedBridge.h"

#include <algorithm>

namespace sim {

using namespace bridge::report;

EmulatedBridge::EmulatedBridge(BridgeIdentity identity) : identity_(std::move(identity)) {}

bridge::HidDeviceInfo EmulatedBridge::info() const {
    return {identity_.path,         identity_.vendorId,     identity_.productId,
            identity_.serialNumber, identity_.manufacturer, identity_.product};
}

void EmulatedBridge::setPlugged(bool plugged) {
    if (plugged_ && !plugged) {
        reset();
    }
    plugged_ = plugged;
}

void EmulatedBridge::reset() {
    ++session_;
    uartEnabled_ = false;
    config_ = kDefaultConfig;
    tx_.clear();
    rx_.clear();
    overrun_ = false;
}

void EmulatedBridge::clearLog() {
    featureSets_.clear();
    dataReports_.clear();
    transmitted_.clear();
}

int EmulatedBridge::setFeature(std::span<const uint8_t> report) {
    if (report.empty()) {
        return -1;
    }
    featureSets_.emplace_back(report.begin(), report.end());
    const int taken = static_cast<int>(report.size());
    const uint8_t id = report[0];
    if (isOneTimeProgrammable(id)) {
        return -1;
    }
    switch (id) {
    case kResetDevice:
        reset();
        return taken;
    case kUartEnable: {
        const std::optional<bool> enable = decodeUartEnable(report);
        if (!enable || (!*enable && faults_.disableFails)) {
            return -1;
        }
        uartEnabled_ = *enable;
        transmitWaiting();
        return taken;
    }
    case kPurgeFifos:
        if (report.size() < kPurgeLength) {
            return -1;
        }
        if (report[1] & kPurgeTx) {
            tx_.clear();
        }
        if (report[1] & kPurgeRx) {
            rx_.clear();
        }
        return taken;
    case kUartConfig: {
        // Stored as sent, even a rate the real chip would round.
        const std::optional<UartConfig> config = decodeUartConfig(report);
        if (!config) {
            return -1;
        }
        config_ = *config;
        return taken;
    }
    case kStartBreak:
        return report.size() >= kStartBreakLength ? taken : -1;
    case kStopBreak:
        return taken;
    default:
        return -1;
    }
}

int EmulatedBridge::answer(std::span<uint8_t> buffer, const std::vector<uint8_t>& report) {
    if (buffer.size() < report.size()) {
        return -1;
    }
    std::copy(report.begin(), report.end(), buffer.begin());
    return static_cast<int>(report.size());
}

std::vector<uint8_t> EmulatedBridge::configAsRead() const {
    UartConfig config = config_;
    if (faults_.configReadBackDiffers) {
        // Flipping the lowest bit keeps every code within its range.
        switch (*faults_.configReadBackDiffers) {
        case ConfigField::BaudRate:
            config.baudRate ^= 1;
            break;
        case ConfigField::DataBits:
            config.dataBits ^= 1;
            break;
        case ConfigField::Parity:
            config.parity ^= 1;
            break;
        case ConfigField::StopBits:
            config.stopBits ^= 1;
            break;
        case ConfigField::FlowControl:
            config.flowControl ^= 1;
            break;
        }
    }
    return encodeUartConfig(config);
}

int EmulatedBridge::getFeature(std::span<uint8_t> report) {
    if (report.empty()) {
        return -1;
    }
    switch (report[0]) {
    case kUartEnable:
        return answer(report, encodeUartEnable(uartEnabled_));
    case kUartStatus: {
        const int length = answer(
            report, encodeUartStatus({static_cast<uint16_t>(tx_.size()),
                                      static_cast<uint16_t>(std::min(rx_.size(), kFifoSize)),
                                      static_cast<uint8_t>(overrun_ ? kStatusOverrun : 0), false}));
        overrun_ = false;
        return length;
    }
    case kVersion:
        return answer(report, encodeVersion({identity_.partNumber, kDeviceVersion}));
    case kUartConfig:
        return answer(report, configAsRead());
    default:
        return -1;
    }
}

int EmulatedBridge::writeReport(std::span<const uint8_t> report) {
    if (faults_.writeTimesOut) {
        return 0;
    }
    if (report.empty() || report[0] < kFirstDataReport || report[0] > kLastDataReport ||
        report.size() < std::size_t{report[0]} + 1) {
        return -1;
    }
    const auto data = decodeDataReport(report);
    // A full TX FIFO refuses the report; with the UART off nothing drains it.
    if (tx_.size() + data.size() > kFifoSize) {
        return 0;
    }
    dataReports_.emplace_back(report.begin(), report.end());
    tx_.insert(tx_.end(), data.begin(), data.end());
    transmitWaiting();
    return static_cast<int>(report.size());
}

void EmulatedBridge::transmitWaiting() {
    if (!uartEnabled_ || tx_.empty()) {
        return;
    }
    const std::vector<uint8_t> bytes(tx_.begin(), tx_.end());
    tx_.clear();
    transmitted_.insert(transmitted_.end(), bytes.begin(), bytes.end());
    if (peer_) {
        receiveOnUart(peer_->receive(bytes, config_));
    }
}

void EmulatedBridge::receiveOnUart(std::span<const uint8_t> bytes) {
    if (!uartEnabled_) {
        return;
    }
    const std::size_t capacity = kFifoSize + kHostInputReports * kMaxDataPerReport;
    const std::size_t room = capacity - std::min(capacity, rx_.size());
    if (bytes.size() > room) {
        overrun_ = true;
        bytes = bytes.first(room);
    }
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
}

int EmulatedBridge::readReport(std::span<uint8_t> report) {
    if (faults_.readFails || report.size() < 2) {
        return -1;
    }
    if (rx_.empty()) {
        return 0;
    }
    const std::size_t count = std::min({kMaxDataPerReport, rx_.size(), report.size() - 1});
    report[0] = static_cast<uint8_t>(count);
    std::copy_n(rx_.begin(), count, report.begin() + 1);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(count));
    // Padded to the full report, as a real chip may send it: only byte 0
    // tells the count.
    const std::size_t length = std::min(report.size(), kInputReportSize);
    std::fill(report.begin() + 1 + count, report.begin() + length, 0);
    return static_cast<int>(length);
}

} // namespace sim
