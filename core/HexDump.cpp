/*
 * Lays out received bytes as hex dump text and limits how much received data is kept. BytesPerLine
 * picks a line length from the view's width, FormatChunk renders one chunk with it, and TrimData
 * drops old chunks whole. A chunk always starts on a new line, since each is formatted on its own.
 */
#include "core/HexDump.h"

#include <algorithm>
#include <cmath>

namespace monitor {

int BytesPerLine(int fixedBytesPerLine, qreal clientWidth, qreal averageCharWidth) {
    int perLine = fixedBytesPerLine;
    if (perLine == 0) {
        // No font metrics means no width to divide by; one byte a line still
        // shows every byte.
        if (averageCharWidth <= 0) {
            return 1;
        }
        const int cells = static_cast<int>(std::floor(clientWidth / averageCharWidth));
        // A byte takes three cells in the hex part and one in the text part. A width of 640 at 8
        // per character gives 80 cells and (80 - 2) / 4 = 19 bytes; a very narrow view gives 0 or
        // less, which the max below lifts to 1.
        perLine = (cells - 2) / 4;
    }
    return std::max(perLine, 1);
}

QString FormatChunk(const Chunk& chunk, int bytesPerLine) {
    QString dump;
    if (chunk.empty()) {
        return dump;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    // At least 1, because perLine is both a divisor and the loop's step.
    const qsizetype perLine = std::max(bytesPerLine, 1);
    const qsizetype size = static_cast<qsizetype>(chunk.size());
    // Rounds up: 17 bytes at 16 a line make 2 lines. The 3 in the reserve below is the bar and the
    // line end.
    const qsizetype lines = (size + perLine - 1) / perLine;
    dump.reserve(lines * (4 * perLine + 3));

    for (qsizetype start = 0; start < size; start += perLine) {
        for (qsizetype slot = start; slot < start + perLine; ++slot) {
            if (slot < size) {
                const uint8_t byte = chunk[slot];
                dump += QLatin1Char(kDigits[byte >> 4]);
                dump += QLatin1Char(kDigits[byte & 0xF]);
                dump += QLatin1Char(' ');
            } else {
                // As wide as a byte's hex cells, so the bar of a short last line stays in its
                // column.
                dump += QLatin1String("   ");
            }
        }
        dump += QChar(0x2502);
        for (qsizetype slot = start; slot < start + perLine; ++slot) {
            if (slot < size) {
                const uint8_t byte = chunk[slot];
                const bool printable = byte >= 0x20 && byte <= 0x7E;
                dump += QLatin1Char(printable ? static_cast<char>(byte) : '.');
            } else {
                dump += QLatin1Char(' ');
            }
        }
        dump += QLatin1String("\r\n");
    }
    return dump;
}

bool TrimData(ChunkList& chunks, int maxSize) {
    qint64 total = 0;
    for (const Chunk& chunk : chunks) {
        total += static_cast<qint64>(chunk.size());
    }
    if (total <= maxSize) {
        return false;
    }

    // Cutting to half rather than just under the maximum means the next
    // reads append for a while before another full rebuild is needed.
    const qint64 half = maxSize / 2;
    qint64 kept = 0;
    // Walks from the newest chunk back. With maxSize 100 and chunks of 30, 40, 25 and 20, the sum
    // runs 20, 45, 85; 85 exceeds 50, so the 40 and everything older go. A newest chunk larger
    // than half is itself removed, leaving the list empty.
    for (auto it = chunks.end(); it != chunks.begin();) {
        --it;
        kept += static_cast<qint64>(it->size());
        if (kept > half) {
            // Erasing invalidates `it`, so the loop must end here.
            chunks.erase(chunks.begin(), it + 1);
            break;
        }
    }
    return true;
}

} // namespace monitor
