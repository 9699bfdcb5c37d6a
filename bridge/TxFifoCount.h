// What the library believes waits in the chip's TX FIFO: an upper bound,
// kept without asking the chip, so that writes go out at the pace of the
// line and the chip is asked (report 0x42) only where the count cannot
// vouch for room. Pure: every time is given by the caller.
#pragma once

#include <chrono>
#include <cstddef>

namespace bridge {

class TxFifoCount {
public:
    using Duration = std::chrono::nanoseconds;

    // The first ask after a full FIFO waits for room for half a FIFO, so that
    // a long write asks about once per 240 bytes, but never longer than
    // this: at 300 baud half a FIFO takes 8 s.
    static constexpr Duration kMaxRefillWait = std::chrono::milliseconds(25);
    // When the chip had no room after all (the peer holds CTS off, or the
    // chip stopped), asks come ever less often, up to this far apart.
    static constexpr Duration kFirstBackoff = std::chrono::milliseconds(2);
    static constexpr Duration kMaxBackoff = std::chrono::milliseconds(100);

    // `byteTime`: one byte on the line. With flow control the peer decides
    // when bytes go, so the count never drains by itself: only the chip's
    // word makes room.
    void setLine(Duration byteTime, bool flowControl, Duration now);
    // The chip's own count of its TX FIFO, with `onItsWay` bytes handed to
    // the kernel and not yet seen taken: those take room the chip cannot
    // show yet. A word below what the line can have sent since the bytes
    // were handed over is no word (firmware whose count runs low): the
    // count keeps what must still wait. It vouches for the room that is
    // left; a FIFO that showed no room for a whole report may be held (CTS
    // off, a chip that stopped), so the line's pace does not drain it until
    // the chip speaks again.
    void chipSaid(std::size_t waiting, std::size_t onItsWay, Duration now);
    // The chip was asked and had too little room, or NAKed a report the
    // count vouched for: it is asked again ever less often.
    void chipHadNoRoom();
    void handedOver(std::size_t bytes, Duration now);
    // A report went through without being held: asks come at the line's
    // pace again.
    void wentThrough();
    // Nothing is known any more: the next write asks the chip first.
    void forget();

    // True when the count alone vouches that `bytes` more fit now. Once it
    // cannot, it does not vouch again before the chip has been asked.
    bool vouchesFor(std::size_t bytes, Duration now);
    // How long to wait before asking the chip about room for `bytes`, of
    // `wanted` bytes the write still has to hand over.
    Duration waitBeforeAsking(std::size_t bytes, std::size_t wanted, Duration now);
    // At most this many bytes wait in the FIFO; the FIFO's size when unknown.
    std::size_t waiting(Duration now);
    // The time the line needs for what the count holds.
    Duration lineTime(Duration now);

private:
    void drain(Duration now);
    // What must still wait, at the most the line can have sent.
    std::size_t floor(Duration now);
    Duration timeFor(std::size_t bytes) const;

    Duration m_byteTime{0};
    bool m_flowControl = false;
    bool m_known = false;
    // The count said full; the chip has not spoken since.
    bool m_mustAsk = false;
    // The chip's last word showed a FIFO that may be held.
    bool m_held = false;
    std::size_t m_waiting = 0;
    // The time up to which m_waiting has drained: the part of a byte time
    // already spent is kept, not thrown away.
    Duration m_drainedUntil{0};
    Duration m_backoff{0};
    // At least this many bytes wait in the FIFO or on their way to it, as
    // of m_floorUntil: what was handed over, less what the line can have
    // sent at its full rate, whatever the chip says or the peer allows.
    std::size_t m_floor = 0;
    Duration m_floorUntil{0};
};

} // namespace bridge
