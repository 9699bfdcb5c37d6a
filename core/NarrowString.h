#pragma once

#include <QString>

namespace core {

// Narrow strings of the bridge library in the locale's encoding, read up to
// their terminator or the end of the buffer, whichever comes first.
QString FromNarrow(const char* text, qsizetype capacity);

} // namespace core
