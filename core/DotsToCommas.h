#pragma once

#include <QString>

namespace protocol {

// Replaces every '.' by the device's address separator, ',', in place and
// returns how many were replaced.
int DotsToCommas(QString& text);

} // namespace protocol
