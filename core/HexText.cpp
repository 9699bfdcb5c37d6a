/*
 * Turns typed hex into bytes or spaced pairs, and plain text into raw bytes. NormalizeHexText has
 * to run first: HexPairsToBytes and SpaceHexPairs rely on its even length and hex-only content and
 * check neither.
 */
#include "core/HexText.h"

namespace protocol {

namespace {

// Only the ASCII digits count: QChar::isDigit() would also accept other scripts.
int HexValue(QChar c) {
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

} // namespace

bool IsHexDigit(QChar c) {
    return HexValue(c) >= 0;
}

QString NormalizeHexText(const QString& text) {
    QString cleaned = text;
    cleaned.remove(QLatin1Char(' '));
    cleaned.remove(QLatin1Char(','));
    cleaned.remove(QLatin1Char('\r'));
    cleaned.remove(QLatin1Char('\n'));

    // The separators are already gone, so the run ends at the first other character: "12 3G 45"
    // has become "123G45" and keeps "123".
    qsizetype run = 0;
    while (run < cleaned.size() && HexValue(cleaned.at(run)) >= 0) {
        ++run;
    }
    cleaned.truncate(run);

    // The zero goes in front of the last digit, not at the end: "123" becomes "1203", which
    // HexPairsToBytes turns into 0x12 0x03.
    if (cleaned.size() % 2 != 0) {
        cleaned.insert(cleaned.size() - 1, QLatin1Char('0'));
    }
    return cleaned;
}

QByteArray HexPairsToBytes(const QString& cleaned) {
    const qsizetype count = cleaned.size() / 2;
    QByteArray bytes(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        const int high = HexValue(cleaned.at(2 * i));
        const int low = HexValue(cleaned.at(2 * i + 1));
        // The digits must be checked beforehand: the -1 of a non-digit would be masked to 0xF
        // here.
        bytes[i] = static_cast<char>(((high & 0xF) << 4) | (low & 0xF));
    }
    return bytes;
}

QString SpaceHexPairs(const QString& cleaned) {
    QString spaced;
    spaced.reserve(cleaned.size() + cleaned.size() / 2);
    for (qsizetype i = 0; i < cleaned.size(); i += 2) {
        if (i > 0) {
            spaced += QLatin1Char(' ');
        }
        spaced += cleaned.mid(i, 2);
    }
    return spaced;
}

QByteArray ToAsciiBytes(const QString& text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        bytes[i] = static_cast<char>(text.at(i).unicode() & 0xFF);
    }
    return bytes;
}

} // namespace protocol
