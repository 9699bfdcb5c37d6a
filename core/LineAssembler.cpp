#include "core/LineAssembler.h"

#include <utility>

namespace monitor {

void LineAssembler::Feed(const uint8_t* bytes, uint16_t count,
                         const std::function<void(const QString&)>& onLine) {
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == 0x0D) {
            const QString line = std::exchange(m_pending, QString());
            onLine(line);
            continue;
        }
        // The device's bytes are widened as signed chars: 0xE9 is U+FFE9, not é.
        const auto unit = static_cast<char16_t>(static_cast<int8_t>(byte));
        if (unit != 0) {
            m_pending += QChar(unit);
        }
    }
    // Bounded only between batches: a line completed within one batch is
    // handed over whole, however long.
    if (m_pending.size() > kMaxPendingUnits) {
        m_pending.remove(0, m_pending.size() - kMaxPendingUnits);
    }
}

void LineAssembler::Reset() {
    m_pending.clear();
}

} // namespace monitor
