#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <vector>

namespace monitor {

// The bytes of one read, never split or merged with another read's.
using Chunk = std::vector<uint8_t>;
// Chunks are added at the back and trimmed from the front; a deque does both
// without moving the chunks that stay.
using ChunkList = std::deque<Chunk>;

// fixedBytesPerLine when it is non-zero, else as many as the width holds at
// four character cells a byte, less two cells; never less than 1. The cell
// width may be fractional: rounded down, the lines would run past the width.
int BytesPerLine(int fixedBytesPerLine, qreal clientWidth, qreal averageCharWidth);

// One dump line per bytesPerLine bytes: "%02x " per slot, a vertical bar, the
// printable ASCII of each slot and "\r\n". The last line is padded to full
// width. An empty chunk gives no text.
QString FormatChunk(const Chunk& chunk, int bytesPerLine);

// When the chunks hold more than maxSize bytes, keeps the newest ones whose
// total is at most maxSize / 2 and returns true. Otherwise changes nothing.
bool TrimData(ChunkList& chunks, int maxSize);

} // namespace monitor
