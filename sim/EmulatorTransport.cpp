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
        : bridge_(std::move(bridge)), session_(session), host_(host), controlTimes_(host) {}
    // A close waits for the hidraw lock, which any write on its way holds;
    // one of this connection's own is left to end first, as the transport
    // leaves its handles to the writer then.
    ~EmulatedConnection() override {
        if (bridge_->detachHostAfterTransfer(host_)) {
            return;
        }
        const ExclusiveHidrawHold hold(*bridge_->hidrawLock());
        bridge_->detachHost(host_);
    }

    int sendFeatureReport(std::span<const uint8_t> report) override {
        const SharedHidrawHold hold(*bridge_->hidrawLock());
        takeControlTime();
        return bridge_->setFeature(session_, report);
    }
    int getFeatureReport(std::span<uint8_t> report) override {
        const SharedHidrawHold hold(*bridge_->hidrawLock());
        takeControlTime();
        return bridge_->getFeature(session_, report);
    }
    bool submitOutput(std::span<const uint8_t> report) override {
        std::lock_guard lock(mutex_);
        // As hidapi's writer: a failure not yet looked at refuses reports,
        // so that those that went through are the first handed over.
        collectOutcomes();
        if (unseen_.failed) {
            return false;
        }
        const uint64_t ticket = bridge_->submitOutput(session_, host_, report);
        if (ticket == 0) {
            return false;
        }
        tickets_.push_back(ticket);
        return true;
    }
    OutputProgress outputProgress() override {
        std::lock_guard lock(mutex_);
        collectOutcomes();
        OutputProgress progress = unseen_;
        progress.inFlight = tickets_.size();
        unseen_ = {};
        return progress;
    }
    int read(std::span<uint8_t> report, int timeoutMs) override {
        return bridge_->readReport(host_, report, timeoutMs);
    }
    void readerStarted() override { bridge_->markReader(host_); }
    std::optional<std::string> serialNumber() override {
        if (gone()) {
            return std::nullopt;
        }
        return bridge_->identity().serialNumber;
    }
    bool gone() const override { return !bridge_->plugged() || bridge_->session() != session_; }
    std::vector<uint8_t> reportDescriptor() override { return bridge_->reportDescriptor(); }
    bridge::HidClock& clock() override { return bridge_->clock(); }

private:
    // Outcomes since the last look, in the order the reports were handed
    // over; the kernel ends them in that order.
    void collectOutcomes() {
        std::erase_if(tickets_, [&](uint64_t ticket) {
            const std::optional<bool> taken = bridge_->outputOutcome(ticket);
            if (taken && *taken) {
                ++unseen_.completed;
            }
            unseen_.failed = unseen_.failed || (taken && !*taken);
            return taken.has_value();
        });
    }

    void takeControlTime() {
        std::chrono::microseconds span;
        {
            std::lock_guard lock(mutex_);
            span = std::chrono::microseconds(std::uniform_int_distribution<int64_t>(
                kControlTimeMin.count(), kControlTimeMax.count())(controlTimes_));
        }
        bridge_->clock().sleepFor(span);
    }

    std::shared_ptr<EmulatedBridge> bridge_;
    const uint32_t session_;
    const uint64_t host_;
    // Seeded by the host, so that a run repeats its timing.
    std::minstd_rand controlTimes_;
    std::mutex mutex_;
    // Reports handed over whose outcome has not been seen yet.
    std::vector<uint64_t> tickets_;
    OutputProgress unseen_;
};

} // namespace

std::vector<bridge::HidDeviceInfo> EmulatorTransport::enumerate() {
    std::vector<bridge::HidDeviceInfo> devices;
    for (const auto& bridge : bench_.bridges()) {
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
    const std::shared_ptr<EmulatedBridge> bridge = bench_.findByPath(path);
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
