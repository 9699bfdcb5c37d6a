#include "usb/UsbBridge.h"

#include "usb/ControlRequest.h"
#include "usb/UsbDescriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace usb {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a thread waits before it looks again whether it must stop.
constexpr int kPollMs = 50;
// While the endpoints are not enabled, or the TX FIFO has no room.
constexpr int kIdleMs = 1;
// A request the chip holds gets no answer; the host gives up after its own
// 5 s, and ep0 must not be read meanwhile (a read would answer it).
constexpr int kHoldMs = 5'500;
constexpr std::size_t kEventsPerRead = 4;
// A real chip has done with a packet, and with a Set Feature's data, by the
// time it acknowledges them. Here the host's transfer ends when the read of
// the endpoint returns, before its thread has handed the bytes to the chip:
// a status request waits for the output packet in hand, and an output packet
// for the Set whose data ep0 is taking (a new baud rate applies to the bytes
// sent after it), each at most this long.
constexpr auto kSettleBound = std::chrono::milliseconds(100);
constexpr auto kSettleStep = std::chrono::microseconds(100);
// How long an unplug waits for the host's node to leave sysfs (about 20 ms
// measured; a machine under emulation is slow).
constexpr int kNodeGoneMs = 2'000;

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

} // namespace

UsbBridge::UsbBridge(std::shared_ptr<sim::EmulatedBridge> chip, std::string name,
                     std::string controller)
    : ServedBridge(std::move(chip)), m_name(std::move(name)), m_controller(std::move(controller)) {
    m_layout = bridge::report::parseReportDescriptor(this->chip().reportDescriptor())
                   .value_or(bridge::report::ReportLayout{});
}

UsbBridge::~UsbBridge() {
    chip().setStreaming(false);
    unplug();
    m_running = false;
    // The gadget goes first: closing its endpoints ends any transfer a
    // thread still waits in.
    if (m_gadget) {
        m_gadget->unbind();
    }
    for (std::thread* thread : {&m_control, &m_collect, &m_input, &m_output}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    m_gadget.reset();
}

bool UsbBridge::plug(served::SetupError* error) {
    if (m_plugged) {
        return true;
    }
    if (!m_gadget) {
        const sim::BridgeIdentity& identity = chip().identity();
        GadgetSetup setup;
        setup.name = m_name;
        setup.vendorId = identity.vendorId;
        setup.productId = identity.productId;
        setup.manufacturer = identity.manufacturer;
        setup.product = identity.product;
        setup.serialNumber = identity.serialNumber;
        setup.descriptors = functionFsDescriptors(chip().reportDescriptor().size());
        setup.strings = functionFsStrings();
        m_gadget = Gadget::create(setup, error);
        if (!m_gadget) {
            return false;
        }
        m_running = true;
        m_control = std::thread([this] { runControl(); });
        m_collect = std::thread([this] { runCollect(); });
        m_input = std::thread([this] { runInput(); });
        m_output = std::thread([this] { runOutput(); });
    }
    chip().powerUp();
    if (!m_gadget->bind(m_controller, error)) {
        chip().powerDown();
        return false;
    }
    m_plugged = true;
    return true;
}

void UsbBridge::unplug() {
    if (!m_plugged) {
        return;
    }
    // The host loses the device first, then the chip loses power.
    m_gadget->unbind();
    chip().powerDown();
    m_plugged = false;
    // The old node leaves sysfs some milliseconds after the unbind; a plug
    // before then would take it for the new one.
    const auto until = SteadyClock::now() + std::chrono::milliseconds(kNodeGoneMs);
    while (nodeOnHost() && SteadyClock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
    }
}

std::optional<std::string> UsbBridge::nodeOnHost() const {
    // Only dummy_hcd puts the host on this machine: its controller
    // dummy_udc.N is joined to the host controller dummy_hcd.N.
    const std::string udcPrefix = "dummy_udc.";
    if (m_controller.rfind(udcPrefix, 0) != 0) {
        return std::nullopt;
    }
    const std::string host =
        "/sys/devices/platform/dummy_hcd." + m_controller.substr(udcPrefix.size()) + "/";
    const std::string classDir = "/sys/class/hidraw";
    for (int n = 0; n < 256; ++n) {
        const std::string node = "hidraw" + std::to_string(n);
        if (realPath(classDir + "/" + node).rfind(host, 0) == 0) {
            return "/dev/" + node;
        }
    }
    return std::nullopt;
}

std::optional<std::string> UsbBridge::waitForNode(int timeoutMs) const {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_plugged) {
            if (auto node = nodeOnHost()) {
                return node;
            }
        }
        if (SteadyClock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool UsbBridge::pause(int ms) const {
    const auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (m_running && SteadyClock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kPollMs)));
    }
    return m_running;
}

void UsbBridge::runControl() {
    const int ep0 = m_gadget->ep0();
    while (m_running) {
        pollfd pfd{ep0, POLLIN, 0};
        if (poll(&pfd, 1, kPollMs) <= 0 || !(pfd.revents & POLLIN)) {
            continue;
        }
        usb_functionfs_event events[kEventsPerRead];
        const ssize_t got = read(ep0, events, sizeof events);
        if (got <= 0) {
            // EIDRM: a request we held was replaced by the host's next one.
            continue;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case FUNCTIONFS_ENABLE:
                m_enabled = true;
                // The host has configured the device; usbhid polls the IN
                // endpoint whenever the node is open.
                chip().startHost();
                break;
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND:
                m_enabled = false;
                chip().stopHost();
                break;
            case FUNCTIONFS_SETUP:
                handleSetup(events[i].u.setup);
                break;
            default:
                break;
            }
        }
    }
}

void UsbBridge::handleSetup(const usb_ctrlrequest& request) {
    const int ep0 = m_gadget->ep0();
    const SetupPacket setup{request.bRequestType, request.bRequest, le16toh(request.wValue),
                            le16toh(request.wIndex), le16toh(request.wLength)};
    const bool in = setup.requestType & USB_DIR_IN;
    const ControlAction action = decideControl(setup, chip().reportDescriptor(), m_layout);
    const served::FeatureFault fault =
        action.kind == ControlAction::GetFeature || action.kind == ControlAction::SetFeature
            ? chip().featureFault(action.reportId)
            : served::FeatureFault::None;
    if (fault == served::FeatureFault::Hold) {
        pause(kHoldMs);
        return;
    }
    std::vector<uint8_t> reply;
    bool stall = action.kind == ControlAction::Stall || fault == served::FeatureFault::Stall;
    if (!stall && action.kind == ControlAction::GetFeature) {
        if (action.reportId == bridge::report::kUartStatus) {
            settle(m_outputInHand);
        }
        reply = cutToRequest(chip().answerGet(action.reportId), action.length);
        stall = reply.empty();
    } else if (action.kind == ControlAction::GetData) {
        reply = cutToRequest(chip().answerGetData(action.dataType, action.reportId), action.length);
        stall = reply.empty();
    } else if (action.kind == ControlAction::Send) {
        reply = action.bytes;
    }
    uint8_t buffer[bridge::report::kReportBufferSize] = {};
    if (stall) {
        // FunctionFS halts ep0 when the data stage goes the wrong way.
        if (in) {
            [[maybe_unused]] const ssize_t ignored = read(ep0, buffer, 1);
        } else {
            [[maybe_unused]] const ssize_t ignored = write(ep0, buffer, 1);
        }
        return;
    }
    switch (action.kind) {
    case ControlAction::Send:
    case ControlAction::GetFeature:
    case ControlAction::GetData: {
        [[maybe_unused]] const ssize_t sent = write(ep0, reply.data(), reply.size());
        break;
    }
    case ControlAction::SetFeature: {
        const std::size_t length = std::min(action.length, sizeof buffer);
        // Marked before the data stage can end, so that no output packet
        // the host sends after this Set reaches the chip before it.
        m_setInHand = true;
        const ssize_t got = read(ep0, buffer, length);
        if (got > 0) {
            // The data stage is over and acknowledged: a refusal now cannot
            // reach the host, as with a chip that ignores a Set.
            chip().takeSet(std::span(buffer, static_cast<std::size_t>(got)));
        }
        m_setInHand = false;
        break;
    }
    case ControlAction::Acknowledge: {
        [[maybe_unused]] const ssize_t done = read(ep0, buffer, 0);
        break;
    }
    case ControlAction::Stall:
        break;
    }
}

void UsbBridge::runCollect() {
    while (m_running) {
        if (!m_enabled) {
            pause(kIdleMs);
            continue;
        }
        chip().collectInput(kPollMs);
    }
}

void UsbBridge::runInput() {
    const int in = m_gadget->inEndpoint();
    while (m_running) {
        if (!m_enabled) {
            pause(kIdleMs);
            continue;
        }
        const std::vector<uint8_t> report = chip().reportForPoll(kPollMs);
        if (report.empty()) {
            continue;
        }
        // Waits until the host polls; the chip meanwhile gathers what
        // arrives in its RX FIFO for the next report, as the real one does.
        if (write(in, report.data(), report.size()) == static_cast<ssize_t>(report.size())) {
            chip().inputSent(report);
        }
    }
}

void UsbBridge::settle(const std::atomic<bool>& inHand) {
    const auto giveUp = SteadyClock::now() + kSettleBound;
    while (inHand && SteadyClock::now() < giveUp) {
        std::this_thread::sleep_for(kSettleStep);
    }
}

void UsbBridge::runOutput() {
    const int out = m_gadget->outEndpoint();
    uint8_t packet[kPacketSize];
    while (m_running) {
        // Not reading is how the chip NAKs: the host's transfer waits.
        if (!m_enabled || !chip().roomForOutput()) {
            pause(kIdleMs);
            continue;
        }
        // One packet a read: a longer read lets the controller join the
        // packets of two transfers.
        const ssize_t got = read(out, packet, sizeof packet);
        if (got <= 0) {
            pause(kIdleMs);
            continue;
        }
        m_outputInHand = true;
        settle(m_setInHand);
        chip().countOutput();
        chip().takeOutput(std::span(packet, static_cast<std::size_t>(got)));
        m_outputInHand = false;
    }
}

} // namespace usb
