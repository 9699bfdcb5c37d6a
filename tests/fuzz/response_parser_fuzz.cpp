// Arbitrary received lines into the response parser. Each line is tried as
// the receive path widens bytes and as UTF-8 text.
#include "core/ResponseParser.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

QString UpperAscii(QString text) {
    for (QChar& c : text) {
        if (c.unicode() >= u'a' && c.unicode() <= u'z') {
            c = QChar(static_cast<char16_t>(c.unicode() - 0x20));
        }
    }
    return text;
}

// A field is set exactly when its key is in the searched text and the line
// has an '='; its value is then everything after the first '=' of that text.
void CheckField(const std::optional<QString>& field, const QString& searched, const char* key,
                qsizetype equals, const char* what) {
    const bool expected = equals >= 0 && searched.contains(QLatin1String(key));
    Check(field.has_value() == expected, what);
    if (field) {
        Check(*field == searched.mid(equals + 1), what);
    }
}

void CheckLine(const QString& line) {
    const protocol::ResponseFields fields = protocol::ParseResponse(line);
    if (line == QLatin1String("U2XK1DR=1")) {
        Check(!fields.ip && !fields.mac && !fields.mask && !fields.gateway && !fields.dhcpEnabled,
              "the drop line sets nothing");
        return;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    CheckField(fields.ip, line, "WP1", equals, "WP1 value");
    // A line with WP2 and an '=' is upper-cased from WP2 on; upper-casing
    // ASCII letters moves no '=', so the first one stays where it was.
    const bool upper = equals >= 0 && line.contains(QLatin1String("WP2"));
    const QString searched = upper ? UpperAscii(line) : line;
    CheckField(fields.mac, searched, "WP2", equals, "WP2 value upper-cased");
    CheckField(fields.mask, searched, "WP3", equals, "WP3 value");
    CheckField(fields.gateway, searched, "WP4", equals, "WP4 value");
    const bool dhcpExpected = equals >= 0 && searched.contains(QLatin1String("WP5"));
    Check(fields.dhcpEnabled.has_value() == dhcpExpected, "WP5 presence");
    if (fields.dhcpEnabled) {
        Check(*fields.dhcpEnabled == (searched.mid(equals + 1) == QLatin1String("1")),
              "WP5 enabled only for exactly \"1\"");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    QString widened(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (std::size_t i = 0; i < size; ++i) {
        widened[static_cast<qsizetype>(i)] =
            QChar(static_cast<char16_t>(static_cast<int8_t>(data[i])));
    }
    CheckLine(widened);
    CheckLine(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
