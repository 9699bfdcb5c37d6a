#include "served/ServedChip.h"

#include "sim/LoopbackPeer.h"

#include <chrono>
#include <utility>

namespace served {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reports handed over closer together than this count as one burst: the
// chip's own pace is one a millisecond.
constexpr auto kBurstGap = std::chrono::microseconds(300);

} // namespace

ServedChip::ServedChip(std::shared_ptr<sim::EmulatedBridge> chip)
    : m_chip(std::move(chip)), m_xkv(sim::Bench::xkvDevice(*m_chip)) {
    if (m_xkv) {
        m_settings = m_xkv->settings();
        // Told on the thread that feeds the chip, with the chip's lock held,
        // which is the only safe moment to copy what the device holds.
        m_xkv->setChangeListener([this](sim::XkvDevice::Setting) {
            std::lock_guard lock(m_mutex);
            m_settings = m_xkv->settings();
        });
    }
}

ServedChip::~ServedChip() {
    m_streamer.reset();
    stopHost();
    if (m_xkv) {
        m_xkv->setChangeListener({});
    }
}

void ServedChip::powerUp() {
    m_chip->setPlugged(true);
    std::lock_guard lock(m_mutex);
    m_session = m_chip->session();
    // A chip without power remembers no report.
    m_lastInput.clear();
    m_lastOutput.clear();
}

void ServedChip::powerDown() {
    stopHost();
    m_chip->setPlugged(false);
}

void ServedChip::startHost() {
    uint32_t session = 0;
    {
        std::lock_guard lock(m_mutex);
        session = m_session;
    }
    const std::optional<uint64_t> host = m_chip->attachHost(session);
    std::optional<uint64_t> before;
    {
        std::lock_guard lock(m_mutex);
        before = std::exchange(m_host, host);
    }
    if (before) {
        m_chip->detachHost(*before);
    }
    m_changed.notify_all();
}

void ServedChip::stopHost() {
    std::optional<uint64_t> host;
    {
        std::lock_guard lock(m_mutex);
        host = std::exchange(m_host, std::nullopt);
        m_rxFifo.clear();
    }
    if (host) {
        m_chip->detachHost(*host);
    }
    m_changed.notify_all();
}

FeatureFault ServedChip::featureFault(uint8_t reportId) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_featureFaults.find(reportId);
    return found == m_featureFaults.end() ? FeatureFault::None : found->second;
}

std::vector<uint8_t> ServedChip::answerGet(uint8_t reportId, std::size_t bytesInTransit) {
    uint32_t session = 0;
    {
        std::lock_guard lock(m_mutex);
        session = m_session;
    }
    std::vector<uint8_t> report(bridge::report::kFeatureReportSize, 0);
    report[0] = reportId;
    const int length = m_chip->getFeature(session, report);
    if (length <= 0) {
        return {};
    }
    report.resize(static_cast<std::size_t>(length));
    if (reportId != bridge::report::kUartStatus || bytesInTransit == 0) {
        return report;
    }
    // The counts stay in the chip's own byte order, which need not be the
    // library's: a chip that gives them the other way round must still show.
    const bool swapped =
        m_chip->behaviour().fifoCountsMsbFirst != bridge::report::kFifoCountsMsbFirst;
    const auto swapCounts = [swapped](std::vector<uint8_t>& bytes) {
        if (swapped && bytes.size() >= bridge::report::kUartStatusLength) {
            std::swap(bytes[1], bytes[2]);
            std::swap(bytes[3], bytes[4]);
        }
    };
    swapCounts(report);
    std::optional<bridge::report::UartStatus> status = bridge::report::decodeUartStatus(report);
    if (!status) {
        swapCounts(report);
        return report;
    }
    status->txWaiting = static_cast<uint16_t>(
        std::min<std::size_t>(status->txWaiting + bytesInTransit, bridge::report::kFifoSize));
    std::vector<uint8_t> adjusted = bridge::report::encodeUartStatus(*status);
    adjusted.resize(report.size(), 0);
    swapCounts(adjusted);
    return adjusted;
}

std::vector<uint8_t> ServedChip::answerGetData(bridge::report::ReportType type,
                                               uint8_t reportId) const {
    std::lock_guard lock(m_mutex);
    const std::map<uint8_t, std::vector<uint8_t>>* last = nullptr;
    if (type == bridge::report::ReportType::Input) {
        last = &m_lastInput;
    } else if (type == bridge::report::ReportType::Output) {
        last = &m_lastOutput;
    } else {
        return {};
    }
    const auto found = last->find(reportId);
    return found == last->end() ? std::vector<uint8_t>{} : found->second;
}

namespace {

// Keeps `report` as the latest of its id; a report longer than the chip's
// buffer is kept cut to it, as the chip has no more room.
void keepLatest(std::map<uint8_t, std::vector<uint8_t>>& last, std::span<const uint8_t> report) {
    if (report.empty()) {
        return;
    }
    const std::size_t size = std::min(report.size(), bridge::report::kReportBufferSize);
    last[report[0]].assign(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(size));
}

} // namespace

void ServedChip::inputSent(std::span<const uint8_t> report) {
    std::lock_guard lock(m_mutex);
    keepLatest(m_lastInput, report);
}

bool ServedChip::takeSet(std::span<const uint8_t> report) {
    uint32_t session = 0;
    {
        std::lock_guard lock(m_mutex);
        session = m_session;
    }
    return m_chip->setFeature(session, report) >= 0;
}

std::vector<uint8_t> ServedChip::nextInput(int timeoutMs) {
    std::optional<uint64_t> host;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_host.has_value(); });
        host = m_host;
    }
    if (!host) {
        return {};
    }
    std::vector<uint8_t> report(bridge::report::kInputReportSize);
    const int length = m_chip->readReport(*host, report, timeoutMs);
    if (length < 0) {
        // The chip reset under this host; a reset chip sends nothing until
        // the host starts polling anew.
        std::lock_guard lock(m_mutex);
        if (m_host == host) {
            m_host.reset();
        }
        return {};
    }
    report.resize(static_cast<std::size_t>(length));
    if (length > 0) {
        const SteadyClock::time_point now = SteadyClock::now();
        std::lock_guard lock(m_mutex);
        m_burst = now - m_lastSent < kBurstGap ? m_burst + 1 : 1;
        m_lastSent = now;
        ++m_stats.reportsSent;
        m_stats.largestBurst = std::max(m_stats.largestBurst, m_burst);
    }
    return report;
}

void ServedChip::collectInput(int timeoutMs) {
    std::vector<uint8_t> report = nextInput(timeoutMs);
    const std::span<const uint8_t> data = bridge::report::decodeDataReport(report);
    if (data.empty()) {
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        const std::size_t room =
            bridge::report::kFifoSize - std::min(m_rxFifo.size(), bridge::report::kFifoSize);
        const std::size_t taken = std::min(room, data.size());
        m_rxFifo.insert(m_rxFifo.end(), data.begin(), data.begin() + taken);
        m_stats.rxOverrun += data.size() - taken;
    }
    m_changed.notify_all();
}

std::vector<uint8_t> ServedChip::reportForPoll(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return !m_rxFifo.empty(); })) {
        return {};
    }
    const sim::BridgeBehaviour& behaviour = m_chip->behaviour();
    const std::size_t count =
        behaviour.slowTalker ? 1 : std::min(bridge::report::kMaxDataPerReport, m_rxFifo.size());
    std::vector<uint8_t> report(
        behaviour.inputReportsPadded ? bridge::report::kInputReportSize : count + 1, 0);
    report[0] = static_cast<uint8_t>(count);
    std::copy_n(m_rxFifo.begin(), count, report.begin() + 1);
    m_rxFifo.erase(m_rxFifo.begin(), m_rxFifo.begin() + static_cast<std::ptrdiff_t>(count));
    return report;
}

bool ServedChip::takeOutput(std::span<const uint8_t> report) {
    uint32_t session = 0;
    {
        std::lock_guard lock(m_mutex);
        session = m_session;
    }
    if (m_chip->writeReport(session, report) < 0) {
        countOutputDropped();
        return false;
    }
    std::lock_guard lock(m_mutex);
    keepLatest(m_lastOutput, report);
    return true;
}

bool ServedChip::roomForOutput() const {
    return !m_chip->faults().writeTimesOut && !m_chip->faults().outputNaked &&
           bridge::report::kFifoSize - std::min(m_chip->txWaiting(), bridge::report::kFifoSize) >=
               bridge::report::kMaxDataPerReport;
}

void ServedChip::countOutput() {
    std::lock_guard lock(m_mutex);
    ++m_stats.outputs;
}

void ServedChip::countOutputDropped() {
    std::lock_guard lock(m_mutex);
    ++m_stats.outputsDropped;
}

void ServedChip::setWritesStalled(bool stalled) {
    m_chip->faults().writeTimesOut = stalled;
}

void ServedChip::setWritesNaked(bool naked) {
    m_chip->faults().outputNaked = naked;
}

void ServedChip::setFeatureFault(std::optional<uint8_t> reportId, FeatureFault fault) {
    std::lock_guard lock(m_mutex);
    if (!reportId) {
        m_featureFaults.clear();
    } else if (fault == FeatureFault::None) {
        m_featureFaults.erase(*reportId);
    } else {
        m_featureFaults[*reportId] = fault;
    }
}

void ServedChip::setStreaming(bool on) {
    if (on && !m_streamer) {
        m_streamer = std::make_unique<sim::LineStreamer>(m_chip);
    } else if (!on) {
        m_streamer.reset();
    }
}

void ServedChip::setLoopback(bool on) {
    if (on) {
        m_chip->attachPeer(std::make_shared<sim::LoopbackPeer>());
    } else {
        m_chip->attachPeer(m_xkv);
    }
}

sim::NetworkSettings ServedChip::settings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

ServedChip::Stats ServedChip::takeStats() {
    std::lock_guard lock(m_mutex);
    Stats stats = std::exchange(m_stats, Stats{});
    const uint64_t dropped = m_chip->droppedReports();
    stats.droppedByChip = dropped - std::exchange(m_droppedBefore, dropped);
    return stats;
}

} // namespace served
