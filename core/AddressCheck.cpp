/*
 * Decides whether a text is an IPv4-style address and splits it into four numbers. Both public
 * parsers run the same code and differ only in whether an octet may start with a zero. One bad
 * octet refuses the whole text, so a caller never gets a partly filled result.
 */
#include "core/AddressCheck.h"

#include <QStringList>

namespace core {

namespace {
constexpr int kMaxOctetDigits = 3;
constexpr int kMaxOctet = 255;

enum class LeadingZeros { Refuse, Allow };

std::optional<int> parseOctet(const QString& part, LeadingZeros leadingZeros) {
    // Limiting the length before converting keeps the value at 999 or less, so the sum below
    // cannot overflow. Empty parts, as in "1..2.3", are refused here too.
    if (part.isEmpty() || part.size() > kMaxOctetDigits) {
        return std::nullopt;
    }
    // A lone "0" passes; "00" and "010" do not.
    if (leadingZeros == LeadingZeros::Refuse && part.size() > 1 && part.front() == u'0') {
        return std::nullopt;
    }
    int value = 0;
    for (const QChar c : part) {
        // Only ASCII digits: QChar::isDigit() would take other scripts' too.
        if (c.unicode() < u'0' || c.unicode() > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > kMaxOctet) {
        return std::nullopt;
    }
    return value;
}

std::optional<Octets> parse(const QString& text, LeadingZeros leadingZeros) {
    // One dot makes the dot the separator for the whole text. In "1.2.3,4.5" the third part is
    // then "3,4", which fails on its comma, so mixed separators are refused.
    const QChar separator = text.contains(QLatin1Char('.')) ? QLatin1Char('.') : QLatin1Char(',');
    const QStringList parts = text.split(separator);
    Octets octets{};
    if (parts.size() != static_cast<qsizetype>(octets.size())) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const std::optional<int> octet = parseOctet(parts[static_cast<qsizetype>(i)], leadingZeros);
        if (!octet) {
            return std::nullopt;
        }
        octets[i] = *octet;
    }
    return octets;
}
} // namespace

std::optional<Octets> parseAddress(const QString& text) {
    return parse(text, LeadingZeros::Refuse);
}

std::optional<Octets> parseReportedAddress(const QString& text) {
    return parse(text, LeadingZeros::Allow);
}

QString addressRule() {
    return QStringLiteral("four numbers from 0 to 255 without leading zeros, separated by dots");
}

} // namespace core
