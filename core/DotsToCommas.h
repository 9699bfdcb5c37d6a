#pragma once

#include <QString>

namespace protocol {

// Replaces every '.' by ',' in place and returns how many were replaced.
int DotsToCommas(QString& text);

} // namespace protocol
