/*
 * Converts a fixed-size char buffer, with memchr bounding the length, so that a full buffer
 * without a terminator is not overrun.
 */
#include "core/NarrowString.h"

#include <cstring>

namespace core {

QString FromNarrow(const char* text, qsizetype capacity) {
    if (text == nullptr || capacity <= 0) {
        return {};
    }
    const void* end = std::memchr(text, '\0', static_cast<size_t>(capacity));
    const qsizetype length = end ? static_cast<const char*>(end) - text : capacity;
    return QString::fromLocal8Bit(text, length);
}

} // namespace core
