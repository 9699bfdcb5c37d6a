#include "core/DotsToCommas.h"

#include "protocol/DeviceProtocol.h"

namespace protocol {

int DotsToCommas(QString& text) {
    int count = 0;
    for (QChar& c : text) {
        if (c == QLatin1Char('.')) {
            c = QLatin1Char(kAddressSeparator);
            ++count;
        }
    }
    return count;
}

} // namespace protocol
