#include "served/BridgeQuirk.h"

#include <array>
#include <utility>

namespace served {

namespace {

constexpr std::array kNames{
    std::pair{std::string_view("fifo-counts-swapped"), BridgeQuirk::FifoCountsSwapped},
    std::pair{std::string_view("unpadded-input"), BridgeQuirk::UnpaddedInput},
    std::pair{std::string_view("baud-clamped"), BridgeQuirk::BaudClamped},
    std::pair{std::string_view("no-uart-config-report"), BridgeQuirk::NoUartConfigReport},
    std::pair{std::string_view("no-device"), BridgeQuirk::NoDevice},
};

} // namespace

std::optional<BridgeQuirk> parseBridgeQuirk(std::string_view name) {
    for (const auto& [word, quirk] : kNames) {
        if (word == name) {
            return quirk;
        }
    }
    return std::nullopt;
}

std::string bridgeQuirkNames() {
    std::string names;
    for (const auto& [word, quirk] : kNames) {
        names += (names.empty() ? "" : ", ") + std::string(word);
    }
    return names;
}

void applyBridgeQuirk(sim::EmulatedBridge& chip, BridgeQuirk quirk) {
    sim::BridgeBehaviour& behaviour = chip.behaviour();
    switch (quirk) {
    case BridgeQuirk::FifoCountsSwapped:
        behaviour.fifoCountsMsbFirst = !bridge::report::kFifoCountsMsbFirst;
        break;
    case BridgeQuirk::UnpaddedInput:
        behaviour.inputReportsPadded = !bridge::report::kInputReportsPadded;
        break;
    case BridgeQuirk::BaudClamped:
        behaviour.outOfRangeBaudReadBack = bridge::report::kMaxBaudRate;
        break;
    case BridgeQuirk::NoUartConfigReport:
    case BridgeQuirk::NoDevice:
        break;
    }
}

} // namespace served
