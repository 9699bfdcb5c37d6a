#pragma once

#include <QByteArray>
#include <QString>

namespace protocol {

// 0-9, a-f, A-F; no other script's digits.
bool IsHexDigit(QChar c);

// Cleans typed hex: drops spaces, commas, CR and LF, keeps the leading run of
// hex digits and pads an odd run so that the last digit becomes "0X".
// The result has an even length and keeps the digits' case; it may be empty.
QString NormalizeHexText(const QString& text);

// Byte i is the value of characters 2i and 2i+1 of a cleaned text.
QByteArray HexPairsToBytes(const QString& cleaned);

// The digit pairs of a cleaned text separated by single spaces.
QString SpaceHexPairs(const QString& cleaned);

// One byte per UTF-16 unit: its low eight bits, without any charset conversion.
QByteArray ToAsciiBytes(const QString& text);

} // namespace protocol
