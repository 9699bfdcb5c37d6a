#include "sim/EmulatorTransport.h"

namespace sim {

namespace {

// A connection lives as long as the session it was opened in: once the
// bridge is unplugged or reset, every call fails, as on a stale hidraw node.
class EmulatedConnection final : public bridge::HidConnection {
public:
    explicit EmulatedConnection(std::shared_ptr<EmulatedBridge> bridge)
        : bridge_(std::move(bridge)), session_(bridge_->session()) {}

    int sendFeatureReport(std::span<const uint8_t> report) override {
        return live() ? bridge_->setFeature(report) : -1;
    }
    int getFeatureReport(std::span<uint8_t> report) override {
        return live() ? bridge_->getFeature(report) : -1;
    }
    // Nothing can arrive or drain while the caller waits, so no wait.
    int write(std::span<const uint8_t> report, int /*timeoutMs*/) override {
        return live() ? bridge_->writeReport(report) : -1;
    }
    int read(std::span<uint8_t> report, int /*timeoutMs*/) override {
        return live() ? bridge_->readReport(report) : -1;
    }

    bool gone() const override { return !live(); }

private:
    bool live() const { return bridge_->plugged() && bridge_->session() == session_; }

    std::shared_ptr<EmulatedBridge> bridge_;
    uint32_t session_;
};

} // namespace

std::vector<bridge::HidDeviceInfo> EmulatorTransport::enumerate() {
    std::vector<bridge::HidDeviceInfo> devices;
    for (const auto& bridge : bench_.bridges()) {
        const BridgeIdentity& id = bridge->identity();
        if (bridge->plugged() && bridge::report::isBridge(id.vendorId, id.productId)) {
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
    return {std::make_unique<EmulatedConnection>(bridge), bridge::OpenError::None};
}

bridge::HidLayerVersion EmulatorTransport::version() const {
    return {kVersionMajor, kVersionMinor, true};
}

} // namespace sim
