#include "core/AddressCheck.h"

#include <QStringList>

namespace core {

namespace {
constexpr int kOctets = 4;
constexpr int kMaxOctetDigits = 3;
constexpr int kMaxOctet = 255;

bool isOctet(const QString& part) {
    if (part.isEmpty() || part.size() > kMaxOctetDigits) {
        return false;
    }
    int value = 0;
    for (const QChar c : part) {
        // Only ASCII digits: QChar::isDigit() would take other scripts' too.
        if (c.unicode() < u'0' || c.unicode() > u'9') {
            return false;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= kMaxOctet;
}
} // namespace

bool isAddress(const QString& text) {
    const QChar separator = text.contains(QLatin1Char('.')) ? QLatin1Char('.') : QLatin1Char(',');
    const QStringList parts = text.split(separator);
    if (parts.size() != kOctets) {
        return false;
    }
    for (const QString& part : parts) {
        if (!isOctet(part)) {
            return false;
        }
    }
    return true;
}

} // namespace core
