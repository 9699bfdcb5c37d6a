// A wire from the bridge's TX pin back to its RX pin: every byte sent comes
// back as it went out, so a test can check both directions of the last hop
// byte for byte.
#pragma once

#include "sim/EmulatedBridge.h"

namespace sim {

class LoopbackPeer final : public UartPeer {
public:
    std::vector<uint8_t> receive(std::span<const uint8_t> bytes,
                                 const bridge::report::UartConfig&) override {
        return {bytes.begin(), bytes.end()};
    }
};

} // namespace sim
