#include "uhid/VirtualBridge.h"

#include <linux/input.h>

#include <cerrno>
#include <chrono>

namespace uhid {

using served::FeatureFault;
using served::ServedBridge;
using served::SetupError;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Output reports the kernel's uhid queue holds before it drops them; a
// chip that takes nothing lets no more than these wait here either.
constexpr std::size_t kOutputQueue = 31;
// How long a thread waits before it looks again whether it must stop.
constexpr int kPollMs = 50;
constexpr uint32_t kDeviceVersion = 0x0100;

} // namespace

VirtualBridge::VirtualBridge(std::shared_ptr<sim::EmulatedBridge> chip, std::string phys)
    : ServedBridge(std::move(chip)), m_phys(std::move(phys)) {}

VirtualBridge::~VirtualBridge() {
    chip().setStreaming(false);
    unplug();
}

bool VirtualBridge::plug(SetupError* error) {
    if (m_device) {
        return true;
    }
    chip().powerUp();
    const sim::BridgeIdentity& identity = chip().identity();
    DeviceSetup setup;
    setup.name = identity.product;
    setup.phys = m_phys;
    setup.uniq = identity.serialNumber;
    setup.bus = BUS_USB;
    setup.vendor = identity.vendorId;
    setup.product = identity.productId;
    setup.version = kDeviceVersion;
    setup.descriptor = chip().reportDescriptor();
    m_device = UhidDevice::create(setup, error);
    if (!m_device) {
        chip().powerDown();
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
    chip().powerDown();
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_outputs.clear();
        m_outputBytes = 0;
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

void VirtualBridge::runEvents() {
    while (m_running) {
        if (const std::optional<uhid_event> event = m_device->readEvent(kPollMs)) {
            handle(*event);
        }
    }
    chip().stopHost();
}

void VirtualBridge::handle(const uhid_event& event) {
    switch (event.type) {
    case UHID_OPEN:
        // hidraw asks for the input reports from the first open of its node
        // until the last close, as usbhid polls the endpoint.
        chip().startHost();
        break;
    case UHID_CLOSE:
        chip().stopHost();
        break;
    case UHID_OUTPUT: {
        const auto& output = event.u.output;
        const std::size_t size = std::min<std::size_t>(output.size, sizeof output.data);
        chip().countOutput();
        std::lock_guard lock(m_mutex);
        if (m_outputs.size() >= kOutputQueue) {
            chip().countOutputDropped();
        } else {
            m_outputs.emplace_back(output.data, output.data + size);
            m_outputBytes += bridge::report::decodeDataReport(m_outputs.back()).size();
        }
        m_changed.notify_all();
        break;
    }
    case UHID_GET_REPORT: {
        const auto& request = event.u.get_report;
        if (request.rtype == UHID_FEATURE_REPORT &&
            chip().featureFault(request.rnum) == FeatureFault::Hold) {
            // The kernel gives up after its own timeout; an answer never comes.
            break;
        }
        std::vector<uint8_t> report;
        if (request.rtype == UHID_INPUT_REPORT || request.rtype == UHID_OUTPUT_REPORT) {
            report = chip().answerGetData(request.rtype == UHID_INPUT_REPORT
                                              ? bridge::report::ReportType::Input
                                              : bridge::report::ReportType::Output,
                                          request.rnum);
        } else if (request.rtype == UHID_FEATURE_REPORT &&
                   chip().featureFault(request.rnum) == FeatureFault::None) {
            // uhid takes an output report at once where USB would hold the
            // writer until the chip took it; what waits here is in the
            // chip's FIFO as far as the host can tell.
            // Held through the chip's answer, so that a report moving from
            // here into the FIFO meanwhile is counted once.
            std::lock_guard lock(m_mutex);
            report = chip().answerGet(request.rnum, m_outputBytes);
        }
        m_device->replyGetReport(request.id, report.empty() ? EIO : 0, report);
        break;
    }
    case UHID_SET_REPORT: {
        const auto& request = event.u.set_report;
        const std::size_t size = std::min<std::size_t>(request.size, sizeof request.data);
        const FeatureFault fault = chip().featureFault(request.rnum);
        if (request.rtype == UHID_FEATURE_REPORT && fault == FeatureFault::Hold) {
            break;
        }
        const bool taken = request.rtype == UHID_FEATURE_REPORT && fault == FeatureFault::None &&
                           chip().takeSet(std::span(request.data, size));
        m_device->replySetReport(request.id, taken ? 0 : EIO);
        break;
    }
    default:
        break;
    }
}

void VirtualBridge::runInput() {
    while (m_running) {
        const std::vector<uint8_t> report = chip().nextInput(kPollMs);
        if (!report.empty() && m_device->sendInput(report)) {
            chip().inputSent(report);
        }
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
        // The chip NAKs the packet while its TX FIFO has no room, up to
        // the USB timeout, after which the host drops it.
        const auto deadline = SteadyClock::now() + sim::EmulatedBridge::kUsbWriteTimeout;
        while (m_running && !chip().roomForOutput() && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::lock_guard lock(m_mutex);
        if (!m_running) {
            return;
        }
        // Taken and uncounted in one step, as a Get Feature 0x42 sees it.
        if (chip().roomForOutput()) {
            chip().takeOutput(report);
        } else {
            chip().countOutputDropped();
        }
        m_outputBytes -= std::min(m_outputBytes, bridge::report::decodeDataReport(report).size());
    }
}

} // namespace uhid
