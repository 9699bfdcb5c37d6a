#include "bridge/TxFifoCount.h"

#include "bridge/ReportCodec.h"

#include <algorithm>

namespace bridge {

namespace {

using report::kFifoSize;
// Room the count waits for after a full FIFO before the chip is asked.
constexpr std::size_t kRefill = kFifoSize / 2;

} // namespace

TxFifoCount::Duration TxFifoCount::timeFor(std::size_t bytes) const {
    return m_byteTime * static_cast<int64_t>(bytes);
}

void TxFifoCount::drain(Duration now) {
    if (!m_known || m_flowControl || m_held || m_byteTime <= Duration(0) || now <= m_drainedUntil) {
        m_drainedUntil = std::max(m_drainedUntil, now);
        return;
    }
    const auto gone = static_cast<std::size_t>((now - m_drainedUntil) / m_byteTime);
    if (gone >= m_waiting) {
        // The line went idle: no time is owed.
        m_waiting = 0;
        m_drainedUntil = now;
        return;
    }
    m_waiting -= gone;
    m_drainedUntil += timeFor(gone);
}

std::size_t TxFifoCount::floor(Duration now) {
    if (m_byteTime <= Duration(0) || now <= m_floorUntil) {
        m_floorUntil = std::max(m_floorUntil, now);
        return m_floor;
    }
    const auto gone = static_cast<std::size_t>((now - m_floorUntil) / m_byteTime);
    if (gone >= m_floor) {
        m_floor = 0;
        m_floorUntil = now;
    } else {
        m_floor -= gone;
        m_floorUntil += timeFor(gone);
    }
    return m_floor;
}

void TxFifoCount::setLine(Duration byteTime, bool flowControl, Duration now) {
    // What went out so far went at the old rate.
    drain(now);
    floor(now);
    m_byteTime = byteTime;
    m_flowControl = flowControl;
}

void TxFifoCount::chipSaid(std::size_t waiting, std::size_t onItsWay, Duration now) {
    const std::size_t shown = std::min(waiting, kFifoSize);
    m_known = true;
    m_waiting = std::max(shown + onItsWay, floor(now));
    m_floor = m_waiting;
    m_mustAsk = false;
    m_held = shown + report::kMaxDataPerReport > kFifoSize;
    m_drainedUntil = now;
}

void TxFifoCount::chipHadNoRoom() {
    m_mustAsk = true;
    m_backoff = std::clamp(m_backoff * 2, kFirstBackoff, kMaxBackoff);
}

void TxFifoCount::handedOver(std::size_t bytes, Duration now) {
    drain(now);
    m_waiting += bytes;
    m_floor = floor(now) + bytes;
}

void TxFifoCount::wentThrough() {
    m_backoff = Duration(0);
}

void TxFifoCount::forget() {
    m_known = false;
    m_mustAsk = false;
    m_held = false;
    m_backoff = Duration(0);
    // Reports were dropped: what was handed over may never come.
    m_floor = 0;
}

bool TxFifoCount::vouchesFor(std::size_t bytes, Duration now) {
    drain(now);
    if (!m_known || m_mustAsk) {
        return false;
    }
    if (m_waiting + bytes <= kFifoSize) {
        return true;
    }
    m_mustAsk = true;
    return false;
}

TxFifoCount::Duration TxFifoCount::waitBeforeAsking(std::size_t bytes, std::size_t wanted,
                                                    Duration now) {
    drain(now);
    if (!m_known) {
        return Duration(0);
    }
    const auto missingFor = [this](std::size_t room) {
        return m_waiting + room > kFifoSize ? m_waiting + room - kFifoSize : 0;
    };
    // The line cannot make room faster than its rate, with or without flow
    // control; a long write waits for room for half a FIFO, for a bounded
    // time, so that it asks seldom.
    const Duration needed = timeFor(missingFor(bytes));
    const Duration refill = std::min(
        timeFor(missingFor(std::clamp(wanted, bytes, std::max(bytes, kRefill)))), kMaxRefillWait);
    return std::max({needed, refill, m_backoff});
}

std::size_t TxFifoCount::waiting(Duration now) {
    drain(now);
    return m_known ? m_waiting : kFifoSize;
}

TxFifoCount::Duration TxFifoCount::lineTime(Duration now) {
    return timeFor(waiting(now));
}

} // namespace bridge
