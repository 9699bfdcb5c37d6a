// The library's last hop to the emulated bridges of a bench.
#pragma once

#include "bridge/HidTransport.h"
#include "sim/Bench.h"

namespace sim {

class EmulatorTransport final : public bridge::HidTransport {
public:
    static constexpr uint8_t kVersionMajor = 0;
    static constexpr uint8_t kVersionMinor = 1;

    // The bench must outlive the transport; connections keep their bridge.
    explicit EmulatorTransport(Bench& bench) : m_bench(bench) {}

    std::vector<bridge::HidDeviceInfo> enumerate() override;
    bridge::OpenResult open(const std::string& path) override;
    bridge::HidLayerVersion version() const override;

private:
    Bench& m_bench;
};

} // namespace sim
