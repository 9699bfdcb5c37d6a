#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace monitor {

// Cuts received bytes into lines at each carriage return. The text after the
// last CR of a batch is kept and begins the next batch's first line, so a
// line that two polls split reaches the parser whole.
class LineAssembler {
public:
    // The kept tail never grows past this; its oldest units go first.
    static constexpr qsizetype kMaxPendingUnits = 4096;

    // Calls onLine for each CR, in order, with the line without the CR (empty
    // lines too). Each byte becomes one UTF-16 unit by sign extension
    // (0x80..0xFF give U+FF80..U+FFFF); 0x00 bytes are left out.
    void Feed(const uint8_t* bytes, uint16_t count,
              const std::function<void(const QString&)>& onLine);

    // Drops the kept tail, for instance when the device goes away.
    void Reset();

    const QString& Pending() const { return m_pending; }

private:
    QString m_pending;
};

} // namespace monitor
