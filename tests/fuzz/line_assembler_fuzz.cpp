// Received bytes, cut into arbitrary poll batches, into the line assembler.
//
// Input: [repeats][n][n batch sizes][payload]. The payload is repeated so
// that short inputs still reach the bound of the kept tail, and the batch
// sizes are used in turn until the stream is used up.
#include "core/LineAssembler.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

constexpr std::size_t kMaxSizeBytes = 8;
constexpr std::size_t kMaxRepeats = 8;

// Small sizes split CR LF pairs and keys; large ones overflow the tail.
std::size_t BatchSize(uint8_t code) {
    return code < 128 ? std::size_t{code} + 1 : std::size_t{code - 127u} * 128;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::size_t repeats = data[0] % kMaxRepeats + 1;
    const std::size_t sizeCount = std::min<std::size_t>(data[1] % kMaxSizeBytes + 1, size - 2);
    const uint8_t* sizes = data + 2;
    const uint8_t* payload = sizes + sizeCount;
    const std::size_t payloadSize = size - 2 - sizeCount;

    std::vector<uint8_t> stream;
    stream.reserve(payloadSize * repeats);
    for (std::size_t r = 0; r < repeats; ++r) {
        stream.insert(stream.end(), payload, payload + payloadSize);
    }

    monitor::LineAssembler assembler;
    QStringList lines;
    QStringList expected;
    // What the assembler should keep: the units since the last CR, of which
    // only the newest kMaxPendingUnits survive each batch's end.
    QString piece;
    qsizetype kept = 0;
    qsizetype checked = 0;
    std::size_t at = 0;
    for (std::size_t batch = 0; at < stream.size(); ++batch) {
        const std::size_t count =
            std::min({BatchSize(sizes[batch % sizeCount]), stream.size() - at, std::size_t{65535}});
        assembler.Feed(stream.data() + at, static_cast<uint16_t>(count),
                       [&](const QString& line) { lines.append(line); });
        for (std::size_t i = at; i < at + count; ++i) {
            if (stream[i] == 0x0D) {
                expected.append(piece.right(kept));
                piece.clear();
                kept = 0;
            } else if (stream[i] != 0x00) {
                piece += QChar(static_cast<char16_t>(static_cast<int8_t>(stream[i])));
                ++kept;
            }
        }
        kept = std::min(kept, monitor::LineAssembler::kMaxPendingUnits);
        at += count;

        Check(assembler.Pending().size() <= monitor::LineAssembler::kMaxPendingUnits,
              "kept tail within its bound");
        Check(assembler.Pending() == piece.right(kept), "kept tail is the newest units");
        Check(lines.size() == expected.size(), "one line per CR");
        for (; checked < lines.size(); ++checked) {
            Check(lines[checked] == expected[checked],
                  "lines as received, only the oldest units of an overlong one dropped");
            Check(!lines[checked].contains(QChar(u'\r')) && !lines[checked].contains(QChar(u'\0')),
                  "no CR, no NUL");
        }
    }
    assembler.Reset();
    Check(assembler.Pending().isEmpty(), "reset drops the tail");
    return 0;
}
