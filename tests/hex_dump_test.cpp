/*
 * Checks how received bytes become a hex dump: the bytes that fit on a line, a chunk's layout as
 * text, and the chunks that survive a trim. Line width and dump length rest on one layout: three
 * cells per byte, a bar, one more cell per byte, then CR LF. Traces name the failing case.
 */
#include "QtPrinters.h"
#include "core/HexDump.h"

#include <gtest/gtest.h>

#include <QString>

#include <ostream>
#include <vector>

namespace {

using monitor::Chunk;
using monitor::ChunkList;

// A positive fixed count wins over the width. With 0, n bytes need 4n + 1 whole cells plus a spare
// one: 126 / 7 = 18 cells give (18 - 2) / 4 = 4 bytes, 125 / 7 only 17 cells and 3. The result
// never drops below 1 here.
TEST(BytesPerLine, FixedOrFromWidth) {
    struct Case {
        int fixed;
        qreal width, charWidth;
        int expected;
    };
    const std::vector<Case> cases = {
        {4, 0, 0, 4},
        {16, 800, 8, 16},
        {0, 800, 8, 24},
        {0, 126, 7, 4},
        {0, 125, 7, 3},
        {0, 40, 8, 1},
        {0, 0, 8, 1},
        {0, 800, 0, 1},
        {-3, 800, 8, 1},
        // A 7.2-pixel cell: 705 pixels hold 97 cells, not the 100 of 7 pixels.
        {0, 705, 7.2, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixed << ' ' << c.width << ' ' << c.charWidth);
        EXPECT_EQ(monitor::BytesPerLine(c.fixed, c.width, c.charWidth), c.expected);
    }
}

// A short last line is padded in both columns, three spaces per missing byte before the bar and
// one after it, so the bars line up. Bytes 0x20 to 0x7E show as characters.
TEST(FormatChunk, LineLayout) {
    struct Case {
        Chunk chunk;
        int perLine;
        QString dump;
    };
    const std::vector<Case> cases = {
        {{0x41, 0x42, 0x0D}, 4, "41 42 0d    \u2502AB. \r\n"},
        {{0x30, 0x31, 0x32, 0x33},
         4,
         "30 31 32 33 \u2502"
         "0123\r\n"},
        {{0x30, 0x31, 0x32, 0x33, 0x34},
         4,
         "30 31 32 33 \u2502"
         "0123\r\n"
         "34          \u2502"
         "4   \r\n"},
        {{0x20, 0x7E, 0x7F, 0x80}, 4, "20 7e 7f 80 \u2502 ~..\r\n"},
        {{0x00, 0x0A, 0x1F, 0xFF}, 2, "00 0a \u2502..\r\n1f ff \u2502..\r\n"},
        {{0xAB, 0xC0, 0xE9}, 1, "ab \u2502.\r\nc0 \u2502.\r\ne9 \u2502.\r\n"},
        {{0x41},
         3,
         "41       \u2502"
         "A  \r\n"},
        {{}, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chunk.size() << " bytes, " << c.perLine);
        EXPECT_EQ(monitor::FormatChunk(c.chunk, c.perLine), c.dump);
    }
}

TEST(FormatChunk, EveryLineIsPaddedToFullWidth) {
    for (int perLine = 1; perLine <= 6; ++perLine) {
        for (std::size_t size = 1; size <= 13; ++size) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << perLine);
            const QString dump = monitor::FormatChunk(Chunk(size, 0x55), perLine);
            const std::size_t lines = (size + perLine - 1) / perLine;
            // 5 bytes at 4 per line make 2 lines of 4 * 4 + 3 = 19 characters, 38 in all.
            ASSERT_EQ(dump.size(), static_cast<qsizetype>(lines * (4 * perLine + 3)));
            EXPECT_EQ(dump.count(QLatin1String("\r\n")), static_cast<qsizetype>(lines));
            EXPECT_EQ(dump.count(QChar(0x2502)), static_cast<qsizetype>(lines));
            // 0x55 is 'U' in the text column, so this matches in the hex column alone.
            EXPECT_EQ(dump.count(QLatin1String("55 ")), static_cast<qsizetype>(size));
        }
    }
}

// Above the maximum, whole chunks are kept from the newest back while their sum is within half of
// it: of five 1000s, two fit into 2048. The first misfit ends the walk, so 10 and 20 go along with
// the 4000.
TEST(TrimData, KeepsTheNewestChunksWithinHalfTheMaximum) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
        int maxSize;
        bool trimmed;
        std::vector<std::size_t> keptSizes;
        std::vector<uint8_t> keptTags; // first byte of each kept chunk
    };
    const std::vector<Case> cases = {
        {"five batches of 1000", {1000, 1000, 1000, 1000, 1000}, 4096, true, {1000, 1000}, {3, 4}},
        {"total equal to the maximum", {2000, 2096}, 4096, false, {2000, 2096}, {0, 1}},
        {"under the maximum", {10, 20}, 4096, false, {10, 20}, {0, 1}},
        {"newest alone over half", {3000, 2100}, 4096, true, {}, {}},
        {"newest exactly half stays", {3000, 2048}, 4096, true, {2048}, {1}},
        {"big chunk in the middle", {10, 20, 4000, 30, 40}, 4096, true, {30, 40}, {3, 4}},
        {"odd maximum rounds half down", {2049, 2049}, 4097, true, {}, {}},
        {"empty list", {}, 0, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkList chunks;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // Filled with its index, so that chunks of equal size can be told apart.
            chunks.emplace_back(c.sizes[i], static_cast<uint8_t>(i));
        }
        EXPECT_EQ(monitor::TrimData(chunks, c.maxSize), c.trimmed);
        std::vector<std::size_t> keptSizes;
        std::vector<uint8_t> keptTags;
        for (const Chunk& chunk : chunks) {
            keptSizes.push_back(chunk.size());
            keptTags.push_back(chunk.front());
        }
        EXPECT_EQ(keptSizes, c.keptSizes);
        EXPECT_EQ(keptTags, c.keptTags);
    }
}

} // namespace
