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
    : m_identity(std::move(identity)), m_clock(std::move(clock)),
      m_descriptor(writeReportDescriptor(expectedBridgeLayout())),
      m_layout(parseReportDescriptor(m_descriptor).value_or(ReportLayout{})),
      m_path(m_identity.path) {
    m_clockToken = m_clock->addStepListener([this] { onClockStep(); });
}

EmulatedBridge::~EmulatedBridge() {
    {
        std::lock_guard lock(m_mutex);
        m_kernelStopping = true;
        m_kernelWake.notify_all();
    }
    if (m_kernel.joinable()) {
        m_kernel.join();
    }
    m_clock->removeStepListener(m_clockToken);
    if (m_hidrawLock && !m_pendingOutput.empty() && m_pendingOutput.front().lockToken != 0) {
        m_hidrawLock->endTransfer(m_pendingOutput.front().lockToken);
    }
}

void EmulatedBridge::shareHidrawLock(std::shared_ptr<HidrawLock> lock) {
    std::lock_guard guard(m_mutex);
    m_hidrawLock = std::move(lock);
}

bridge::HidDeviceInfo EmulatedBridge::info() const {
    return {path(),
            m_identity.vendorId,
            m_identity.productId,
            m_identity.serialNumber,
            m_identity.manufacturer,
            m_identity.product};
}

bool EmulatedBridge::plugged() const {
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

void EmulatedBridge::moveToNode(std::string path) {
    std::lock_guard lock(m_mutex);
    if (!m_plugged) {
        m_path = std::move(path);
    }
}

uint32_t EmulatedBridge::session() const {
    std::lock_guard lock(m_mutex);
    return m_session;
}

void EmulatedBridge::setPlugged(bool plugged) {
    std::lock_guard lock(m_mutex);
    if (m_plugged && !plugged) {
        reset();
    }
    if (m_plugged != plugged) {
        passHidrawWriter();
    }
    m_plugged = plugged;
    m_changed.notify_all();
}

void EmulatedBridge::passHidrawWriter() {
    if (m_hidrawLock) {
        m_hidrawLock->passWriter();
    }
}

void EmulatedBridge::reset() {
    ++m_session;
    m_uartEnabled = false;
    m_config = kDefaultConfig;
    m_tx.clear();
    m_txDone.clear();
    m_rx.clear();
    m_rxLine.clear();
    m_overrun = false;
    while (!m_pendingOutput.empty()) {
        endFrontTransfer(false);
    }
    // The handles of the old session are stale: their reads fail. Those
    // closed already go with their transfers.
    for (const auto& [id, host] : m_hosts) {
        if (!m_closingHosts.contains(id)) {
            m_staleHosts.insert(id);
        }
    }
    m_hosts.clear();
    m_closingHosts.clear();
    m_changed.notify_all();
}

std::vector<uint8_t> EmulatedBridge::reportDescriptor() const {
    std::lock_guard lock(m_mutex);
    return m_descriptor;
}

void EmulatedBridge::setReportDescriptor(std::vector<uint8_t> descriptor) {
    std::lock_guard lock(m_mutex);
    m_descriptor = std::move(descriptor);
    m_layout = parseReportDescriptor(m_descriptor).value_or(ReportLayout{});
}

int EmulatedBridge::listings() const {
    std::lock_guard lock(m_mutex);
    // hidapi lists a device whose descriptor it cannot parse once.
    return std::max(1, m_layout.topLevelCollections);
}

void EmulatedBridge::attachPeer(std::shared_ptr<UartPeer> peer) {
    std::lock_guard lock(m_mutex);
    m_peer = std::move(peer);
}

std::shared_ptr<UartPeer> EmulatedBridge::peer() const {
    std::lock_guard lock(m_mutex);
    return m_peer;
}

void EmulatedBridge::clearLog() {
    std::lock_guard lock(m_mutex);
    m_featureSets.clear();
    m_dataReports.clear();
    m_transmitted.clear();
    m_outputBeyondRoom = 0;
    m_longestNak = Duration(0);
}

std::size_t EmulatedBridge::txWaiting() const {
    std::lock_guard lock(m_mutex);
    return txFifoLevel();
}

std::size_t EmulatedBridge::rxWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_rxLine.size() + m_rx.size();
}

void EmulatedBridge::clearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.writeTimesOut = false;
    m_faults.outputNaked = false;
    m_faults.txCountShare = 1.0;
    m_faults.readFails = false;
    m_faults.ctsOff = false;
    m_faults.configReadBackDiffers.reset();
    m_faults.disableFails = false;
    m_faults.enableIgnored = false;
    m_faults.accessDenied = false;
    m_faults.controlStalled = false;
    m_faults.stalledGets.clear();
    m_faults.stalledSets.clear();
}

void EmulatedBridge::setControlStalled(bool stalled) {
    std::lock_guard lock(m_mutex);
    m_faults.controlStalled = stalled;
    m_changed.notify_all();
}

bool EmulatedBridge::answersControl(std::unique_lock<std::mutex>& lock, uint32_t session) {
    if (!live(session)) {
        return false;
    }
    ++m_controlRequests;
    return m_changed.wait_until(lock, SteadyClock::now() + kUsbControlTimeout, [this] {
        return !m_faults.controlStalled;
    }) && live(session);
}

std::optional<std::size_t> EmulatedBridge::declaredFeature(uint8_t id) const {
    const auto it = m_layout.feature.find(id);
    return it == m_layout.feature.end() ? std::nullopt : std::optional(it->second);
}

int EmulatedBridge::setFeature(uint32_t session, std::span<const uint8_t> report) {
    std::unique_lock lock(m_mutex);
    if (!answersControl(lock, session)) {
        return -1;
    }
    if (report.empty()) {
        return -1;
    }
    catchUpNow();
    m_featureSets.emplace_back(report.begin(), report.end());
    const int taken = static_cast<int>(report.size());
    const uint8_t id = report[0];
    const std::optional<std::size_t> declared = declaredFeature(id);
    if (isOneTimeProgrammable(id) || !declared || m_faults.stalledSets.contains(id)) {
        return -1;
    }
    if (report.size() != *declared + 1) {
        return m_behaviour.ignoresMisSizedSets ? taken : -1;
    }
    switch (id) {
    case kResetDevice:
        // The chip drops off the bus and comes back: the kernel disconnects
        // and connects it again.
        reset();
        passHidrawWriter();
        passHidrawWriter();
        return taken;
    case kUartEnable: {
        const std::optional<bool> enable = decodeUartEnable(report);
        if (!enable || (!*enable && m_faults.disableFails)) {
            return -1;
        }
        if (*enable && m_faults.enableIgnored) {
            return taken;
        }
        if (m_uartEnabled && !*enable) {
            m_txWaitingAtDisable = m_tx.size() + m_txDone.size();
            if (!kTxFifoKeptAcrossDisable) {
                m_tx.clear();
                m_txDone.clear();
            }
        }
        m_uartEnabled = *enable;
        startTransmitter();
        return taken;
    }
    case kPurgeFifos:
        if (report[1] & kPurgeTx) {
            m_tx.clear();
            m_txDone.clear();
        }
        if (report[1] & kPurgeRx) {
            m_rx.clear();
        }
        return taken;
    case kUartConfig: {
        // Stored as sent, even a rate the real chip would round.
        const std::optional<UartConfig> config = decodeUartConfig(report);
        if (!config) {
            return -1;
        }
        m_config = *config;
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
    UartConfig config = m_config;
    if (m_behaviour.outOfRangeBaudReadBack &&
        (config.baudRate < kMinBaudRate || config.baudRate > kMaxBaudRate)) {
        config.baudRate = *m_behaviour.outOfRangeBaudReadBack;
    }
    if (m_faults.configReadBackDiffers) {
        // Flipping the lowest bit keeps every code within its range.
        switch (*m_faults.configReadBackDiffers) {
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
    std::unique_lock lock(m_mutex);
    if (!answersControl(lock, session)) {
        return -1;
    }
    if (report.empty() || !declaredFeature(report[0]) || m_faults.stalledGets.contains(report[0])) {
        return -1;
    }
    catchUpNow();
    startTransmitter();
    switch (report[0]) {
    case kUartEnable:
        return answer(report, encodeUartEnable(m_uartEnabled));
    case kUartStatus: {
        std::vector<uint8_t> status = encodeUartStatus(
            {static_cast<uint16_t>(static_cast<double>(txFifoLevel()) * m_faults.txCountShare),
             static_cast<uint16_t>(m_rx.size()),
             static_cast<uint8_t>(m_overrun ? kStatusOverrun : 0), false});
        if (m_behaviour.fifoCountsMsbFirst != kFifoCountsMsbFirst) {
            std::swap(status[1], status[2]);
            std::swap(status[3], status[4]);
        }
        const int length = answer(report, std::move(status));
        m_overrun = false;
        return length;
    }
    case kVersion:
        return answer(report, encodeVersion({m_identity.partNumber, kDeviceVersion}));
    case kUartConfig:
        return answer(report, configAsRead());
    default:
        return -1;
    }
}

} // namespace sim
