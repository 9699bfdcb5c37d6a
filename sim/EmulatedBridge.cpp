// The chip's side of the emulated bridge: its registers and the Feature
// reports that read and set them (UART config, enable, purge, status,
// version), the control requests' stall and timeout, plug and reset, and the
// bench's view of the chip. The kernel's side (hosts, their queues, output
// reports, the clock and the UART line) is in EmulatedBridgeKernel.cpp.

#include "sim/EmulatedBridge.h"

#include <algorithm>

namespace sim {

using namespace bridge::report;
using SteadyClock = std::chrono::steady_clock;

namespace {

// How long a control request waits for an answer before the host's USB
// stack gives up on it.
constexpr auto kUsbControlTimeout = std::chrono::seconds(5);

} // namespace

EmulatedBridge::EmulatedBridge(BridgeIdentity identity, std::shared_ptr<EmulatorClock> clock)
    : identity_(std::move(identity)), clock_(std::move(clock)),
      descriptor_(writeReportDescriptor(expectedBridgeLayout())),
      layout_(parseReportDescriptor(descriptor_).value_or(ReportLayout{})), path_(identity_.path) {
    clockToken_ = clock_->addStepListener([this] { onClockStep(); });
}

EmulatedBridge::~EmulatedBridge() {
    {
        std::lock_guard lock(mutex_);
        kernelStopping_ = true;
        kernelWake_.notify_all();
    }
    if (kernel_.joinable()) {
        kernel_.join();
    }
    clock_->removeStepListener(clockToken_);
    if (hidrawLock_ && !pendingOutput_.empty() && pendingOutput_.front().lockToken != 0) {
        hidrawLock_->endTransfer(pendingOutput_.front().lockToken);
    }
}

void EmulatedBridge::shareHidrawLock(std::shared_ptr<HidrawLock> lock) {
    std::lock_guard guard(mutex_);
    hidrawLock_ = std::move(lock);
}

bridge::HidDeviceInfo EmulatedBridge::info() const {
    return {path(),
            identity_.vendorId,
            identity_.productId,
            identity_.serialNumber,
            identity_.manufacturer,
            identity_.product};
}

bool EmulatedBridge::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

void EmulatedBridge::moveToNode(std::string path) {
    std::lock_guard lock(mutex_);
    if (!plugged_) {
        path_ = std::move(path);
    }
}

uint32_t EmulatedBridge::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

void EmulatedBridge::setPlugged(bool plugged) {
    std::lock_guard lock(mutex_);
    if (plugged_ && !plugged) {
        reset();
    }
    plugged_ = plugged;
    changed_.notify_all();
}

void EmulatedBridge::reset() {
    ++session_;
    uartEnabled_ = false;
    config_ = kDefaultConfig;
    tx_.clear();
    txDone_.clear();
    rx_.clear();
    rxLine_.clear();
    overrun_ = false;
    while (!pendingOutput_.empty()) {
        endFrontTransfer(false);
    }
    // The handles of the old session are stale: their reads fail. Those
    // closed already go with their transfers.
    for (const auto& [id, host] : hosts_) {
        if (!closingHosts_.contains(id)) {
            staleHosts_.insert(id);
        }
    }
    hosts_.clear();
    closingHosts_.clear();
    changed_.notify_all();
}

std::vector<uint8_t> EmulatedBridge::reportDescriptor() const {
    std::lock_guard lock(mutex_);
    return descriptor_;
}

void EmulatedBridge::setReportDescriptor(std::vector<uint8_t> descriptor) {
    std::lock_guard lock(mutex_);
    descriptor_ = std::move(descriptor);
    layout_ = parseReportDescriptor(descriptor_).value_or(ReportLayout{});
}

int EmulatedBridge::listings() const {
    std::lock_guard lock(mutex_);
    // hidapi lists a device whose descriptor it cannot parse once.
    return std::max(1, layout_.topLevelCollections);
}

void EmulatedBridge::attachPeer(std::shared_ptr<UartPeer> peer) {
    std::lock_guard lock(mutex_);
    peer_ = std::move(peer);
}

std::shared_ptr<UartPeer> EmulatedBridge::peer() const {
    std::lock_guard lock(mutex_);
    return peer_;
}

void EmulatedBridge::clearLog() {
    std::lock_guard lock(mutex_);
    featureSets_.clear();
    dataReports_.clear();
    transmitted_.clear();
}

std::size_t EmulatedBridge::txWaiting() const {
    std::lock_guard lock(mutex_);
    return txFifoLevel();
}

std::size_t EmulatedBridge::rxWaiting() const {
    std::lock_guard lock(mutex_);
    return rxLine_.size() + rx_.size();
}

void EmulatedBridge::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.writeTimesOut = false;
    faults_.outputNaked = false;
    faults_.readFails = false;
    faults_.ctsOff = false;
    faults_.configReadBackDiffers.reset();
    faults_.disableFails = false;
    faults_.enableIgnored = false;
    faults_.accessDenied = false;
    faults_.controlStalled = false;
    faults_.stalledGets.clear();
    faults_.stalledSets.clear();
}

void EmulatedBridge::setControlStalled(bool stalled) {
    std::lock_guard lock(mutex_);
    faults_.controlStalled = stalled;
    changed_.notify_all();
}

bool EmulatedBridge::answersControl(std::unique_lock<std::mutex>& lock, uint32_t session) {
    if (!live(session)) {
        return false;
    }
    ++controlRequests_;
    return changed_.wait_until(lock, SteadyClock::now() + kUsbControlTimeout, [this] {
        return !faults_.controlStalled;
    }) && live(session);
}

std::optional<std::size_t> EmulatedBridge::declaredFeature(uint8_t id) const {
    const auto it = layout_.feature.find(id);
    return it == layout_.feature.end() ? std::nullopt : std::optional(it->second);
}

int EmulatedBridge::setFeature(uint32_t session, std::span<const uint8_t> report) {
    std::unique_lock lock(mutex_);
    if (!answersControl(lock, session)) {
        return -1;
    }
    if (report.empty()) {
        return -1;
    }
    catchUpNow();
    featureSets_.emplace_back(report.begin(), report.end());
    const int taken = static_cast<int>(report.size());
    const uint8_t id = report[0];
    const std::optional<std::size_t> declared = declaredFeature(id);
    if (isOneTimeProgrammable(id) || !declared || faults_.stalledSets.contains(id)) {
        return -1;
    }
    if (report.size() != *declared + 1) {
        return behaviour_.ignoresMisSizedSets ? taken : -1;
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
        if (*enable && faults_.enableIgnored) {
            return taken;
        }
        if (uartEnabled_ && !*enable) {
            txWaitingAtDisable_ = tx_.size() + txDone_.size();
        }
        uartEnabled_ = *enable;
        startTransmitter();
        return taken;
    }
    case kPurgeFifos:
        if (report[1] & kPurgeTx) {
            tx_.clear();
            txDone_.clear();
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
    case kStopBreak:
        return taken;
    default:
        return -1;
    }
}

int EmulatedBridge::answer(std::span<uint8_t> buffer, std::vector<uint8_t> report) const {
    // The chip sends the declared length; the kernel returns what came, id
    // included, cut to the buffer.
    const std::size_t declared = declaredFeature(report[0]).value_or(report.size() - 1) + 1;
    report.resize(declared, 0);
    const std::size_t length = std::min(report.size(), buffer.size());
    std::copy_n(report.begin(), length, buffer.begin());
    return static_cast<int>(length);
}

std::vector<uint8_t> EmulatedBridge::configAsRead() const {
    UartConfig config = config_;
    if (behaviour_.outOfRangeBaudReadBack &&
        (config.baudRate < kMinBaudRate || config.baudRate > kMaxBaudRate)) {
        config.baudRate = *behaviour_.outOfRangeBaudReadBack;
    }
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

int EmulatedBridge::getFeature(uint32_t session, std::span<uint8_t> report) {
    std::unique_lock lock(mutex_);
    if (!answersControl(lock, session)) {
        return -1;
    }
    if (report.empty() || !declaredFeature(report[0]) || faults_.stalledGets.contains(report[0])) {
        return -1;
    }
    catchUpNow();
    startTransmitter();
    switch (report[0]) {
    case kUartEnable:
        return answer(report, encodeUartEnable(uartEnabled_));
    case kUartStatus: {
        std::vector<uint8_t> status = encodeUartStatus(
            {static_cast<uint16_t>(static_cast<double>(txFifoLevel()) * faults_.txCountShare),
             static_cast<uint16_t>(rx_.size()), static_cast<uint8_t>(overrun_ ? kStatusOverrun : 0),
             false});
        if (behaviour_.fifoCountsMsbFirst != kFifoCountsMsbFirst) {
            std::swap(status[1], status[2]);
            std::swap(status[3], status[4]);
        }
        const int length = answer(report, std::move(status));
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

} // namespace sim
