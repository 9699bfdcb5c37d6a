#include "uhid/VirtualBridge.h"

#include "sim/LoopbackPeer.h"

#include <linux/input.h>

#include <cerrno>
#include <chrono>

namespace uhid {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Output reports the kernel's uhid queue holds before it drops them; a
// chip that takes nothing lets no more than these wait here either.
constexpr std::size_t kOutputQueue = 31;
// Reports handed over closer together than this count as one burst: the
// chip's own pace is one a millisecond.
constexpr auto kBurstGap = std::chrono::microseconds(300);
// How long a thread waits before it looks again whether it must stop.
constexpr int kPollMs = 50;
constexpr uint32_t kDeviceVersion = 0x0100;

} // namespace

VirtualBridge::VirtualBridge(std::shared_ptr<sim::EmulatedBridge> chip, std::string phys)
    : m_chip(std::move(chip)), m_xkv(sim::Bench::xkvDevice(*m_chip)), m_phys(std::move(phys)) {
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

VirtualBridge::~VirtualBridge() {
    m_streamer.reset();
    unplug();
    if (m_xkv) {
        m_xkv->setChangeListener({});
    }
}

bool VirtualBridge::plug(SetupError* error) {
    if (m_device) {
        return true;
    }
    m_chip->setPlugged(true);
    m_session = m_chip->session();
    const sim::BridgeIdentity& identity = m_chip->identity();
    DeviceSetup setup;
    setup.name = identity.product;
    setup.phys = m_phys;
    setup.uniq = identity.serialNumber;
    setup.bus = BUS_USB;
    setup.vendor = identity.vendorId;
    setup.product = identity.productId;
    setup.version = kDeviceVersion;
    setup.descriptor = m_chip->reportDescriptor();
    m_device = UhidDevice::create(setup, error);
    if (!m_device) {
        m_chip->setPlugged(false);
        return false;
    }
    m_running = true;
    m_events = std::thread([this] { runEvents(); });
    m_input = std::thread([this] { runInput(); });
    m_output = std::thread([this] { runOutput(); });
    return true;
}

void VirtualBridge::unplug() {
    if (!m_device) {
        return;
    }
    // The node goes first, so that readers fail as at a real unplug; then
    // the chip loses power, which ends a write it holds.
    m_device->destroy();
    m_chip->setPlugged(false);
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_outputs.clear();
        m_outputBytes = 0;
        m_host.reset();
    }
    m_changed.notify_all();
    m_events.join();
    m_input.join();
    m_output.join();
    m_device.reset();
}

std::optional<std::string> VirtualBridge::waitForNode(int timeoutMs) const {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (auto node = UhidDevice::findHidraw(m_phys)) {
            return node;
        }
        if (SteadyClock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void VirtualBridge::setWritesStalled(bool stalled) {
    m_chip->faults().writeTimesOut = stalled;
}

void VirtualBridge::setStreaming(bool on) {
    if (on && !m_streamer) {
        m_streamer = std::make_unique<sim::LineStreamer>(m_chip);
    } else if (!on) {
        m_streamer.reset();
    }
}

void VirtualBridge::setLoopback(bool on) {
    if (on) {
        m_chip->attachPeer(std::make_shared<sim::LoopbackPeer>());
    } else {
        m_chip->attachPeer(m_xkv);
    }
}

sim::NetworkSettings VirtualBridge::settings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
}

VirtualBridge::Stats VirtualBridge::takeStats() {
    std::lock_guard lock(m_mutex);
    Stats stats = std::exchange(m_stats, Stats{});
    const uint64_t dropped = m_chip->droppedReports();
    stats.droppedByChip = dropped - std::exchange(m_droppedBefore, dropped);
    return stats;
}

void VirtualBridge::startHost() {
    // hidraw asks for the input reports from the first open of its node
    // until the last close, as usbhid polls the endpoint.
    const std::optional<uint64_t> host = m_chip->attachHost(m_session);
    {
        std::lock_guard lock(m_mutex);
        m_host = host;
    }
    m_changed.notify_all();
}

void VirtualBridge::stopHost() {
    std::optional<uint64_t> host;
    {
        std::lock_guard lock(m_mutex);
        host = std::exchange(m_host, std::nullopt);
    }
    if (host) {
        m_chip->detachHost(*host);
    }
}

void VirtualBridge::runEvents() {
    while (m_running) {
        if (const std::optional<uhid_event> event = m_device->readEvent(kPollMs)) {
            handle(*event);
        }
    }
    stopHost();
}

void VirtualBridge::handle(const uhid_event& event) {
    switch (event.type) {
    case UHID_OPEN:
        startHost();
        break;
    case UHID_CLOSE:
        stopHost();
        break;
    case UHID_OUTPUT: {
        const auto& output = event.u.output;
        const std::size_t size = std::min<std::size_t>(output.size, sizeof output.data);
        std::lock_guard lock(m_mutex);
        ++m_stats.outputs;
        if (m_outputs.size() >= kOutputQueue) {
            ++m_stats.outputsDropped;
        } else {
            m_outputs.emplace_back(output.data, output.data + size);
            m_outputBytes += bridge::report::decodeDataReport(m_outputs.back()).size();
        }
        m_changed.notify_all();
        break;
    }
    case UHID_GET_REPORT: {
        const auto& request = event.u.get_report;
        const std::vector<uint8_t> report =
            request.rtype == UHID_FEATURE_REPORT ? answerGet(request.rnum) : std::vector<uint8_t>{};
        m_device->replyGetReport(request.id, report.empty() ? EIO : 0, report);
        break;
    }
    case UHID_SET_REPORT: {
        const auto& request = event.u.set_report;
        const std::size_t size = std::min<std::size_t>(request.size, sizeof request.data);
        const int taken = request.rtype == UHID_FEATURE_REPORT
                              ? m_chip->setFeature(m_session, std::span(request.data, size))
                              : -1;
        m_device->replySetReport(request.id, taken < 0 ? EIO : 0);
        break;
    }
    default:
        break;
    }
}

std::vector<uint8_t> VirtualBridge::answerGet(uint8_t reportId) {
    std::vector<uint8_t> report(bridge::report::kFeatureReportSize, 0);
    report[0] = reportId;
    const int length = m_chip->getFeature(m_session, report);
    if (length <= 0) {
        return {};
    }
    report.resize(static_cast<std::size_t>(length));
    if (reportId != bridge::report::kUartStatus) {
        return report;
    }
    // uhid takes an output report at once where USB would hold the writer
    // until the chip took it; what waits here is in the chip's FIFO as far
    // as the host can tell. The counts stay in the chip's own byte order,
    // which need not be the library's.
    const bool swapped =
        m_chip->behaviour().fifoCountsMsbFirst != bridge::report::kFifoCountsMsbFirst;
    const auto swapCounts = [&](std::vector<uint8_t>& bytes) {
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
    std::size_t inTransit = 0;
    {
        std::lock_guard lock(m_mutex);
        inTransit = m_outputBytes;
    }
    status->txWaiting = static_cast<uint16_t>(
        std::min<std::size_t>(status->txWaiting + inTransit, bridge::report::kFifoSize));
    std::vector<uint8_t> adjusted = bridge::report::encodeUartStatus(*status);
    adjusted.resize(report.size(), 0);
    swapCounts(adjusted);
    return adjusted;
}

void VirtualBridge::runInput() {
    std::vector<uint8_t> report(bridge::report::kInputReportSize);
    SteadyClock::time_point lastSent{};
    uint64_t burst = 0;
    while (m_running) {
        std::optional<uint64_t> host;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(kPollMs),
                               [this] { return !m_running || m_host.has_value(); });
            host = m_host;
        }
        if (!host) {
            continue;
        }
        const int length = m_chip->readReport(*host, report, kPollMs);
        if (length < 0) {
            // The chip reset under this host; a reset chip sends nothing
            // until the node is opened anew.
            std::lock_guard lock(m_mutex);
            if (m_host == host) {
                m_host.reset();
            }
            continue;
        }
        if (length == 0) {
            continue;
        }
        m_device->sendInput(std::span(report).first(static_cast<std::size_t>(length)));
        const SteadyClock::time_point now = SteadyClock::now();
        burst = now - lastSent < kBurstGap ? burst + 1 : 1;
        lastSent = now;
        std::lock_guard lock(m_mutex);
        ++m_stats.reportsSent;
        m_stats.largestBurst = std::max(m_stats.largestBurst, burst);
    }
}

void VirtualBridge::runOutput() {
    for (;;) {
        std::vector<uint8_t> report;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_running || !m_outputs.empty(); });
            if (!m_running) {
                return;
            }
            report = std::move(m_outputs.front());
            m_outputs.pop_front();
        }
        // Blocks while the chip's TX FIFO has no room, up to the USB
        // timeout, as the chip NAKs the packet meanwhile.
        const int taken = m_chip->writeReport(m_session, report);
        std::lock_guard lock(m_mutex);
        m_outputBytes -= std::min(m_outputBytes, bridge::report::decodeDataReport(report).size());
        if (taken < 0) {
            ++m_stats.outputsDropped;
        }
    }
}

} // namespace uhid
