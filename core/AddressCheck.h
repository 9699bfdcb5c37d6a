// What counts as an address to send to a device.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace core {

using Octets = std::array<int, 4>;

// An address as a user gives it: four decimal octets from 0 to 255,
// separated by dots, or by commas as the device writes them back; one
// separator kind throughout, nothing around. An octet with a leading zero
// ("010") is refused: some readers take it as octal, so what the device
// gets would not be what the user meant.
std::optional<Octets> parseAddress(const QString& text);

inline bool isAddress(const QString& text) {
    return parseAddress(text).has_value();
}

// An address as a device reports it: the same, with leading zeros taken as
// decimal, since the device's own answers are read, not sent.
std::optional<Octets> parseReportedAddress(const QString& text);

// The rule of parseAddress in words, for the messages that refuse a value:
// "four numbers from 0 to 255 ...".
QString addressRule();

} // namespace core
