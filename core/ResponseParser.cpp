#include "core/ResponseParser.h"

#include "protocol/DeviceProtocol.h"

#include <array>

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
    const qsizetype equals = line.indexOf(QLatin1Char(kAssign));
    if (equals < 0) {
        return std::nullopt;
    }
    return line.mid(equals + 1);
}

QLatin1String Latin1(std::string_view text) {
    return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

QLatin1String KeyOf(Setting setting) {
    static const std::array<QLatin1String, kSettings.size()> keys = [] {
        std::array<QLatin1String, kSettings.size()> all;
        for (const Setting s : kSettings) {
            all[indexOf(s)] = Latin1(answerKey(s));
        }
        return all;
    }();
    return keys[indexOf(setting)];
}

} // namespace

ResponseFields ParseResponse(const QString& line) {
    ResponseFields fields;
    if (line == Latin1(kReadyAnswer)) {
        return fields;
    }

    QString text = line;
    fields.ip = ValueOf(text, KeyOf(Setting::IpAddress));
    if (text.contains(KeyOf(Setting::MacAddress)) && text.contains(QLatin1Char(kAssign))) {
        // The later keys are searched in the upper-cased line, so a lower-case
        // key counts from here on.
        UpperCaseAscii(text);
        fields.mac = ValueOf(text, KeyOf(Setting::MacAddress));
    }
    fields.mask = ValueOf(text, KeyOf(Setting::SubnetMask));
    fields.gateway = ValueOf(text, KeyOf(Setting::Gateway));
    if (const auto dhcp = ValueOf(text, KeyOf(Setting::Dhcp))) {
        fields.dhcpEnabled = (*dhcp == Latin1(kDhcpOn));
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
