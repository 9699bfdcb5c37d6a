/*
 * Rewrites dots as commas within the caller's own string and counts them.
 */
#include "core/DotsToCommas.h"

namespace protocol {

int DotsToCommas(QString& text) {
    int count = 0;
    for (QChar& c : text) {
        if (c == QLatin1Char('.')) {
            c = QLatin1Char(',');
            ++count;
        }
    }
    return count;
}

} // namespace protocol
