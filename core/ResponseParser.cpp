#include "core/ResponseParser.h"

namespace protocol {

namespace {

// Only a to z: the line may hold widened bytes (U+FF80 and up) that a Unicode
// upper-casing would be free to touch.
void UpperCaseAscii(QString& text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u >= u'a' && u <= u'z') {
            c = QChar(static_cast<char16_t>(u - u'a' + u'A'));
        }
    }
}

// The value is whatever follows the first '=' of the whole line, wherever the
// key stands, even after that '='.
std::optional<QString> ValueOf(const QString& line, QLatin1String key) {
    if (!line.contains(key)) {
        return std::nullopt;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0) {
        return std::nullopt;
    }
    return line.mid(equals + 1);
}

} // namespace

ResponseFields ParseResponse(const QString& line) {
    ResponseFields fields;
    if (line == QLatin1String("U2XK1DR=1")) {
        return fields;
    }

    QString text = line;
    fields.ip = ValueOf(text, QLatin1String("WP1"));
    if (text.contains(QLatin1String("WP2")) && text.contains(QLatin1Char('='))) {
        // The later keys are searched in the upper-cased line, so a lower-case
        // key counts from here on.
        UpperCaseAscii(text);
        fields.mac = ValueOf(text, QLatin1String("WP2"));
    }
    fields.mask = ValueOf(text, QLatin1String("WP3"));
    fields.gateway = ValueOf(text, QLatin1String("WP4"));
    if (const auto dhcp = ValueOf(text, QLatin1String("WP5"))) {
        fields.dhcpEnabled = (*dhcp == QLatin1String("1"));
    }
    return fields;
}

void MergeResponse(ResponseFields& into, const ResponseFields& line) {
    const auto take = [](auto& field, const auto& value) {
        if (value) {
            field = value;
        }
    };
    take(into.ip, line.ip);
    take(into.mac, line.mac);
    take(into.mask, line.mask);
    take(into.gateway, line.gateway);
    take(into.dhcpEnabled, line.dhcpEnabled);
}

} // namespace protocol
