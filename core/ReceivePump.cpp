/*
 * Reads one batch from the bridge and turns batches into settings. AnswerCollector keeps two
 * things between feeds, the unfinished line and the merged answers, and reset() drops both.
 */
#include "core/ReceivePump.h"

namespace core {

ReceivedBatch readBatch(HID_UART_DEVICE handle) {
    ReceivedBatch batch;
    std::vector<uint8_t> buffer(kReadChunkBytes);
    uint32_t count = 0;
    batch.status = HidUart_Read(handle, buffer.data(), kReadChunkBytes, &count);
    // A count beyond the buffer can only be a library fault: never trust it.
    if ((batch.status == HID_UART_SUCCESS || batch.status == HID_UART_READ_TIMED_OUT) &&
        count != 0 && count <= kReadChunkBytes) {
        buffer.resize(count);
        batch.bytes = std::move(buffer);
    }
    return batch;
}

void AnswerCollector::feed(const std::vector<uint8_t>& bytes,
                           const std::function<void(const QString&)>& onLine) {
    // The length is passed in 16 bits: the 1000 bytes of a readBatch() fit, but a vector over
    // 65535 bytes would be cut short.
    m_lines.Feed(bytes.data(), static_cast<uint16_t>(bytes.size()), [&](const QString& line) {
        if (onLine) {
            onLine(line);
        }
        protocol::MergeResponse(m_answers, protocol::ParseResponse(line));
    });
}

void AnswerCollector::reset() {
    m_lines.Reset();
    m_answers = {};
}

bool AnswerCollector::complete() const {
    // These test presence, not value: a DHCP answer of "off" counts as answered.
    return m_answers.ip && m_answers.mac && m_answers.mask && m_answers.gateway &&
           m_answers.dhcpEnabled;
}

} // namespace core
