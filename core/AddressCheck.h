// What counts as an address to send to a device.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace core {

using Octets = std::array<int, 4>;

// Four decimal octets from 0 to 255, separated by dots, or by commas as the
// device writes them back; one separator kind throughout, nothing around.
std::optional<Octets> parseAddress(const QString& text);

inline bool isAddress(const QString& text) {
    return parseAddress(text).has_value();
}

} // namespace core
