// Taking what the bridge received: one read per poll, and the answers
// gathered from the lines it holds.
#pragma once

#include "bridge/HidUart.h"
#include "core/LineAssembler.h"
#include "core/ResponseParser.h"

#include <cstdint>
#include <vector>

namespace core {

// One poll reads at most this much; the rest waits for the next.
constexpr uint32_t kReadChunkBytes = 1000;

struct ReceivedBatch {
    HID_UART_STATUS status = HID_UART_SUCCESS;
    // Empty unless the read succeeded or timed out with bytes in hand.
    std::vector<uint8_t> bytes;
};

// Reads what is waiting, up to kReadChunkBytes. With a read timeout of 0,
// "timed out" is the normal answer whenever less than that was waiting.
ReceivedBatch readBatch(HID_UART_DEVICE handle);

// The device's answers to a query, as they come in: every line goes through
// the parser, and a later answer for a setting replaces an earlier one.
class AnswerCollector {
public:
    // Calls onLine, if set, for each completed line before it is parsed.
    void feed(const std::vector<uint8_t>& bytes,
              const std::function<void(const QString&)>& onLine = {});
    void reset();

    const protocol::ResponseFields& answers() const { return m_answers; }
    // All five settings have been answered.
    bool complete() const;

private:
    monitor::LineAssembler m_lines;
    protocol::ResponseFields m_answers;
};

} // namespace core
