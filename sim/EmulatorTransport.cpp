#include "sim/EmulatorTransport.h"

#include <mutex>
#include <random>
#include <vector>

namespace sim {

namespace {

// A control transfer takes a few frames of the bus and the chip's answer.
constexpr std::chrono::microseconds kControlTimeMin{500};
constexpr std::chrono::microseconds kControlTimeMax{4000};

// A connection lives as long as the session it was opened in: once the
// bridge is unplugged or reset, every call fails, as on a stale hidraw node.
// Like an open hidraw file, it has its own queue of input reports.
class EmulatedConnection final : public bridge::HidConnection {
public:
    EmulatedConnection(std::shared_ptr<EmulatedBridge> bridge, uint32_t session, uint64_t host)
        : m_bridge(std::move(bridge)), m_session(session), m_host(host), m_controlTimes(host) {}
    // A close waits for the hidraw lock, which any write on its way holds;
    // one of this connection's own is left to end first, as the transport
    // leaves its handles to the writer then.
    ~EmulatedConnection() override {
        if (m_bridge->detachHostAfterTransfer(m_host)) {
            return;
        }
        const ExclusiveHidrawHold hold(*m_bridge->hidrawLock());
        m_bridge->detachHost(m_host);
    }

    int sendFeatureReport(std::span<const uint8_t> report) override {
        const SharedHidrawHold hold(*m_bridge->hidrawLock());
        takeControlTime();
        return m_bridge->setFeature(m_session, report);
    }
    int getFeatureReport(std::span<uint8_t> report) override {
        const SharedHidrawHold hold(*m_bridge->hidrawLock());
        takeControlTime();
        return m_bridge->getFeature(m_session, report);
    }
    bool submitOutput(std::span<const uint8_t> report) override {
        std::lock_guard lock(m_mutex);
        // As hidapi's writer: a failure not yet looked at refuses reports,
        // so that those that went through are the first handed over.
        collectOutcomes();
        if (m_unseen.failed) {
            return false;
        }
        const uint64_t ticket = m_bridge->submitOutput(m_session, m_host, report);
        if (ticket == 0) {
            return false;
        }
        m_tickets.push_back(ticket);
        return true;
    }
    OutputProgress outputProgress() override {
        std::lock_guard lock(m_mutex);
        collectOutcomes();
        OutputProgress progress = m_unseen;
        progress.inFlight = m_tickets.size();
        m_unseen = {};
        return progress;
    }
    int read(std::span<uint8_t> report, int timeoutMs) override {
        return m_bridge->readReport(m_host, report, timeoutMs);
    }
    void readerStarted() override { m_bridge->markReader(m_host); }
    std::optional<std::string> serialNumber() override {
        if (gone()) {
            return std::nullopt;
        }
        return m_bridge->identity().serialNumber;
    }
    bool gone() const override { return !m_bridge->plugged() || m_bridge->session() != m_session; }
    std::vector<uint8_t> reportDescriptor() override { return m_bridge->reportDescriptor(); }
    bridge::HidClock& clock() override { return m_bridge->clock(); }

private:
    // Outcomes since the last look, in the order the reports were handed
    // over; the kernel ends them in that order.
    void collectOutcomes() {
        std::erase_if(m_tickets, [&](uint64_t ticket) {
            const std::optional<bool> taken = m_bridge->outputOutcome(ticket);
            if (taken && *taken) {
                ++m_unseen.completed;
            }
            m_unseen.failed = m_unseen.failed || (taken && !*taken);
            return taken.has_value();
        });
    }

    void takeControlTime() {
        std::chrono::microseconds span;
        {
            std::lock_guard lock(m_mutex);
            span = std::chrono::microseconds(std::uniform_int_distribution<int64_t>(
                kControlTimeMin.count(), kControlTimeMax.count())(m_controlTimes));
        }
        m_bridge->clock().sleepFor(span);
    }

    std::shared_ptr<EmulatedBridge> m_bridge;
    const uint32_t m_session;
    const uint64_t m_host;
    // Seeded by the host, so that a run repeats its timing.
    std::minstd_rand m_controlTimes;
    std::mutex m_mutex;
    // Reports handed over whose outcome has not been seen yet.
    std::vector<uint64_t> m_tickets;
    OutputProgress m_unseen;
};

} // namespace

std::vector<bridge::HidDeviceInfo> EmulatorTransport::enumerate() {
    std::vector<bridge::HidDeviceInfo> devices;
    for (const auto& bridge : m_bench.bridges()) {
        const BridgeIdentity& id = bridge->identity();
        if (!bridge->plugged() || !bridge::report::isBridge(id.vendorId, id.productId)) {
            continue;
        }
        // As hidapi's hidraw back end: once per top-level collection.
        for (int listing = 0; listing < bridge->listings(); ++listing) {
            devices.push_back(bridge->info());
        }
    }
    return devices;
}

bridge::OpenResult EmulatorTransport::open(const std::string& path) {
    const std::shared_ptr<EmulatedBridge> bridge = m_bench.findByPath(path);
    if (!bridge || !bridge->plugged()) {
        return {nullptr, bridge::OpenError::NotFound};
    }
    if (bridge->faults().accessDenied) {
        return {nullptr, bridge::OpenError::AccessDenied};
    }
    const uint32_t session = bridge->session();
    const std::optional<uint64_t> host = [&] {
        const ExclusiveHidrawHold hold(*bridge->hidrawLock());
        return bridge->attachHost(session);
    }();
    if (!host) {
        return {nullptr, bridge::OpenError::NotFound};
    }
    return {std::make_unique<EmulatedConnection>(bridge, session, *host), bridge::OpenError::None};
}

bridge::HidLayerVersion EmulatorTransport::version() const {
    return {kVersionMajor, kVersionMinor, true};
}

} // namespace sim
