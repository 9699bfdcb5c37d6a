/*
 * Feeds batches of bytes to a LineAssembler and checks which lines it passes to its callback and
 * what it keeps. A CR ends a line and is left out of it; whatever follows the last CR stays
 * pending and goes before the next batch. That tail is the state shared between calls, so the
 * tests of split lines use one assembler for several batches, while the table of single batches
 * takes a new one for each row.
 */
#include "QtPrinters.h"
#include "core/LineAssembler.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <ostream>
#include <string>
#include <vector>

namespace {

using monitor::LineAssembler;

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The length is passed as 16 bits, so a batch must stay below 65536 bytes. The callback fills a
// local vector, which gives the lines of this batch alone.
std::vector<QString> Feed(LineAssembler& assembler, const std::vector<uint8_t>& bytes) {
    std::vector<QString> lines;
    assembler.Feed(bytes.data(), static_cast<uint16_t>(bytes.size()),
                   [&lines](const QString& line) { lines.push_back(line); });
    return lines;
}

// Spells out text by code unit, for values such as 0xFFE9 that are hard to read in a literal.
QString Units(std::initializer_list<char16_t> units) {
    QString text;
    for (char16_t u : units) {
        text += QChar(u);
    }
    return text;
}

TEST(LineAssembler, OneBatch) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<QString> lines;
        QString pending;
    };
    // Only CR ends a line, so the LF of a CR LF pair opens the next one: "A\r\nB\r\n" gives "A",
    // "\nB" and a pending "\n". Bytes from 0x80 up are widened as signed values: 0xE9 is -23,
    // which in 16 bits is 0xFFE9, while 0x7F stays 0x007F.
    const std::vector<Case> cases = {
        {"one line", Bytes("U2XK1NWP1=10,0,0,1\r"), {"U2XK1NWP1=10,0,0,1"}, ""},
        {"two lines", Bytes("A=1\rB=2\r"), {"A=1", "B=2"}, ""},
        {"two CRs in a row", Bytes("A\r\r"), {"A", ""}, ""},
        {"CR first", Bytes("\rA\r"), {"", "A"}, ""},
        {"CR LF endings", Bytes("A\r\nB\r\n"), {"A", "\nB"}, "\n"},
        {"zero byte left out", {0x41, 0x00, 0x42, 0x0D}, {"AB"}, ""},
        {"sign extension", {0xE9, 0x0D}, {Units({0xFFE9})}, ""},
        {"high bytes", {0x7F, 0x80, 0xFF, 0x0D}, {Units({0x007F, 0xFF80, 0xFFFF})}, ""},
        {"controls kept", {0x01, 0x09, 0x1B, 0x0D}, {Units({0x01, 0x09, 0x1B})}, ""},
        {"no CR", Bytes("abc"), {}, "abc"},
        {"empty batch", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineAssembler assembler;
        EXPECT_EQ(Feed(assembler, c.bytes), c.lines);
        EXPECT_EQ(assembler.Pending(), c.pending);
    }
}

TEST(LineAssembler, LineSplitBetweenTwoBatchesArrivesWhole) {
    LineAssembler assembler;
    EXPECT_EQ(Feed(assembler, Bytes("U2XK1NWP1=10,0,0,1\rU2XK1NW")),
              std::vector<QString>{"U2XK1NWP1=10,0,0,1"});
    EXPECT_EQ(Feed(assembler, Bytes("P3=255,255,0,0\r")),
              std::vector<QString>{"U2XK1NWP3=255,255,0,0"});
    EXPECT_EQ(assembler.Pending(), "");
}

TEST(LineAssembler, ReadsCutAtAThousandBytesLoseNoLine) {
    // 23 bytes a line: the cut at 1000 falls inside the 44th line.
    std::string stream;
    for (int i = 0; i < 50; ++i) {
        stream += "U2XK1NWP1=192,168,0,10\r";
    }
    const std::vector<uint8_t> bytes = Bytes(stream);
    LineAssembler assembler;
    std::vector<QString> lines = Feed(assembler, {bytes.begin(), bytes.begin() + 1000});
    // 43 lines take 989 bytes, which leaves 11 of the first 1000 for the start of the 44th.
    EXPECT_EQ(assembler.Pending(), "U2XK1NWP1=1");
    const std::vector<QString> rest = Feed(assembler, {bytes.begin() + 1000, bytes.end()});
    lines.insert(lines.end(), rest.begin(), rest.end());
    EXPECT_EQ(lines, std::vector<QString>(50, "U2XK1NWP1=192,168,0,10"));
}

TEST(LineAssembler, KeptTailHoldsOnlyTheNewestUnits) {
    std::string stream;
    for (int i = 0; i < 5000; ++i) {
        // The repeating alphabet makes the text depend on its position, so a tail cut a few units
        // off would not match.
        stream += static_cast<char>('a' + i % 26);
    }
    const QString expected = QString::fromLatin1(stream).right(LineAssembler::kMaxPendingUnits);

    LineAssembler assembler;
    const std::vector<uint8_t> bytes = Bytes(stream);
    for (std::size_t start = 0; start < bytes.size(); start += 1000) {
        Feed(assembler, {bytes.begin() + start, bytes.begin() + start + 1000});
        EXPECT_LE(assembler.Pending().size(), LineAssembler::kMaxPendingUnits);
    }
    EXPECT_EQ(assembler.Pending(), expected);
    // The CR completes a line from the kept tail only; the units dropped earlier do not come back.
    EXPECT_EQ(Feed(assembler, Bytes("\r")), std::vector<QString>{expected});
}

// The limit applies to what is kept between batches, not to a line whose CR arrives in the same
// batch.
TEST(LineAssembler, LongLineWithinOneBatchIsNotCut) {
    const std::string line(5000, 'x');
    LineAssembler assembler;
    const std::vector<QString> lines = Feed(assembler, Bytes(line + "\r"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 5000);
}

TEST(LineAssembler, ResetDropsTheKeptTail) {
    LineAssembler assembler;
    Feed(assembler, Bytes("U2XK1NWP1=10"));
    // Without the reset the next line would arrive as "U2XK1NWP1=10U2XK1NWP4=1".
    assembler.Reset();
    EXPECT_EQ(assembler.Pending(), "");
    EXPECT_EQ(Feed(assembler, Bytes("U2XK1NWP4=1\r")), std::vector<QString>{"U2XK1NWP4=1"});
}

} // namespace
