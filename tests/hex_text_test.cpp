/*
 * Checks the text conversions before sending: typed hex is first normalized to whole digit pairs,
 * which then feed both the byte conversion and the spaced display. Plain text goes out as one byte
 * per UTF-16 unit, and dots turn into commas within the caller's string.
 */
#include "QtPrinters.h"
#include "core/DotsToCommas.h"
#include "core/HexText.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <ostream>

namespace {

// Takes ints so that values above 0x7F need no cast, and appends singly so that a zero byte does
// not end the array.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values) {
        bytes.append(static_cast<char>(v));
    }
    return bytes;
}

// Spaces, commas, CR and LF are skipped; any other non-hex character, a tab included, ends the
// input. An odd last digit gets a 0 before it: "1 2 3" is read as 123 and becomes 12 03, not 01 02
// 03. Letter case is kept.
TEST(HexText, TypedHexBecomesBytesAndSpacedPairs) {
    struct Case {
        QString typed;
        QString cleaned;
        QByteArray bytes;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"1 2 3", "1203", Bytes({0x12, 0x03}), "12 03"},
        {"0A,0b\r\nFF", "0A0bFF", Bytes({0x0A, 0x0B, 0xFF}), "0A 0b FF"},
        {"12 3G 45", "1203", Bytes({0x12, 0x03}), "12 03"},
        {"A", "0A", Bytes({0x0A}), "0A"},
        {"AB", "AB", Bytes({0xAB}), "AB"},
        {"1F7", "1F07", Bytes({0x1F, 0x07}), "1F 07"},
        {"aBcD", "aBcD", Bytes({0xAB, 0xCD}), "aB cD"},
        {"01 23 45 67 89 ab cd ef", "0123456789abcdef",
         Bytes({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}), "01 23 45 67 89 ab cd ef"},
        {"G12", "", QByteArray(), ""},
        {" ,\r\n", "", QByteArray(), ""},
        {"", "", QByteArray(), ""},
        {"12\t34", "12", Bytes({0x12}), "12"},
        {"0x12", "00", Bytes({0x00}), "00"},
        {"\u00e9"
         "12",
         "", QByteArray(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        const QString cleaned = protocol::NormalizeHexText(c.typed);
        EXPECT_EQ(cleaned, c.cleaned);
        EXPECT_EQ(protocol::HexPairsToBytes(cleaned), c.bytes);
        EXPECT_EQ(protocol::SpaceHexPairs(cleaned), c.shown);
    }
}

// The high byte is dropped: U+20AC gives AC, and U+1F600, stored as D83D DE00, gives 3D 00.
TEST(HexText, AsciiSendsTheLowByteOfEachUnit) {
    struct Case {
        QString text;
        QByteArray bytes;
    };
    const std::vector<Case> cases = {
        {QString(QChar(0x00E9)), Bytes({0xE9})},
        {QString(QChar(0x20AC)), Bytes({0xAC})},
        {"a\r\nb", Bytes({0x61, 0x0D, 0x0A, 0x62})},
        {"U2XK1NWP1?\r", QByteArray("U2XK1NWP1?\r")},
        {QString::fromUtf16(u"\U0001F600"), Bytes({0x3D, 0x00})},
        {"", QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(protocol::ToAsciiBytes(c.text), c.bytes);
    }
}

TEST(DotsToCommas, ReplacesEveryDotInPlace) {
    struct Case {
        QString text;
        QString converted;
        int count;
    };
    const std::vector<Case> cases = {
        {"192.168.0.10", "192,168,0,10", 3},
        {"10,0,0,1", "10,0,0,1", 0},
        {"...", ",,,", 3},
        {" 10.0 ", " 10,0 ", 1},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The conversion edits its argument, so it gets a copy of the const case; the return value
        // counts replaced dots, not commas already there.
        QString text = c.text;
        EXPECT_EQ(protocol::DotsToCommas(text), c.count);
        EXPECT_EQ(text, c.converted);
    }
}

} // namespace
