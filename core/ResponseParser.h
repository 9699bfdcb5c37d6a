#pragma once

#include <QString>

#include <optional>

namespace protocol {

// What one received line says. A field is set only when the line carries its
// key; the dialog copies each set field into its controls.
struct ResponseFields {
    std::optional<QString> ip{}, mac{}, mask{}, gateway{};
    std::optional<bool> dhcpEnabled{};
};

ResponseFields ParseResponse(const QString& line);

// Copies every field that `line` sets into `into`, replacing what was there.
void MergeResponse(ResponseFields& into, const ResponseFields& line);

} // namespace protocol
