// The ways a bridge can differ from the one the library expects, as
// firmware or wiring makes them differ: each is a fault tamsel-cli doctor
// names, served on purpose so that its verdict can be seen on the real
// kernel.
#pragma once

#include "sim/Bench.h"

#include <optional>
#include <string>
#include <string_view>

namespace served {

enum class BridgeQuirk {
    // Report 0x42 gives the FIFO counts in the other byte order.
    FifoCountsSwapped,
    // Input reports as long as their bytes, not padded to the buffer.
    UnpaddedInput,
    // An out-of-range baud rate reads back as the highest rate.
    BaudClamped,
    // The report descriptor does not declare report 0x50.
    NoUartConfigReport,
    // Nothing on the UART: no device answers.
    NoDevice,
};

std::optional<BridgeQuirk> parseBridgeQuirk(std::string_view name);
// The names, comma-separated, for help and refusals.
std::string bridgeQuirkNames();

// Applies what the chip itself can change; NoDevice is the bench's choice
// of wiring and the descriptor is the server's, so both are left out here.
void applyBridgeQuirk(sim::EmulatedBridge& chip, BridgeQuirk quirk);

} // namespace served
