// Arbitrary typed text into the hex cleaner and the helpers that use its
// result, as the raw transmit box does in hex mode.
#include "core/HexText.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

int DigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

// The cleaned text as the box describes it: separators out, the leading run
// of hex digits kept, an odd run's last digit written as "0X".
QString Expected(const QString& typed) {
    QString run;
    for (const QChar c : typed) {
        if (c == u' ' || c == u',' || c == u'\r' || c == u'\n') {
            continue;
        }
        if (DigitValue(c) < 0) {
            break;
        }
        run += c;
    }
    if (run.size() % 2 != 0) {
        run.insert(run.size() - 1, QLatin1Char('0'));
    }
    return run;
}

void CheckText(const QString& typed) {
    const QString cleaned = protocol::NormalizeHexText(typed);
    Check(cleaned.size() % 2 == 0, "even length");
    for (const QChar c : cleaned) {
        Check(DigitValue(c) >= 0, "only hex digits");
    }
    Check(cleaned == Expected(typed), "separators dropped, leading run kept, odd run padded");
    Check(protocol::NormalizeHexText(cleaned) == cleaned, "cleaning twice changes nothing");

    const QByteArray bytes = protocol::HexPairsToBytes(cleaned);
    Check(bytes.size() == cleaned.size() / 2, "one byte per pair");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const int value = DigitValue(cleaned[2 * i]) * 16 + DigitValue(cleaned[2 * i + 1]);
        Check(static_cast<uint8_t>(bytes[i]) == value, "byte value of its pair");
    }

    const QString spaced = protocol::SpaceHexPairs(cleaned);
    Check(spaced.size() == (cleaned.isEmpty() ? 0 : cleaned.size() * 3 / 2 - 1),
          "one space between pairs");
    Check(protocol::NormalizeHexText(spaced) == cleaned, "spaced pairs clean back");
    Check(protocol::HexPairsToBytes(protocol::NormalizeHexText(spaced)) == bytes,
          "spaced pairs give the same bytes");

    const QByteArray ascii = protocol::ToAsciiBytes(typed);
    Check(ascii.size() == typed.size(), "one ASCII byte per unit");
    for (qsizetype i = 0; i < ascii.size(); ++i) {
        Check(static_cast<uint8_t>(ascii[i]) == (typed[i].unicode() & 0xFF), "low eight bits");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const auto length = static_cast<qsizetype>(size);
    CheckText(QString::fromUtf8(text, length));
    CheckText(QString::fromLatin1(text, length));
    // Any UTF-16 units at all, lone surrogates included; copied, as the input
    // need not be aligned for them.
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    CheckText(QString::fromStdU16String(units));
    return 0;
}
