// The library's count of the chip's TX FIFO, on times of the test's own.
#include "bridge/ReportCodec.h"
#include "bridge/TxFifoCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

using namespace std::chrono_literals;
using bridge::TxFifoCount;
using Duration = TxFifoCount::Duration;

// The expected figures below fit ten bits a byte: 33.3 ms at 300 baud and about 86.8 us at 115200.
Duration byteTime(uint32_t baudRate) {
    return bridge::report::byteTimeOnLine({baudRate, 3, 0, 0, 0});
}

// A count on a line of `baudRate`, the chip having said its FIFO is empty at
// time 0 and `handed` bytes handed over then.
TxFifoCount countOf(uint32_t baudRate, bool flowControl, std::size_t handed) {
    TxFifoCount count;
    count.setLine(byteTime(baudRate), flowControl, 0ms);
    count.chipSaid(0, 0, 0ms);
    count.handedOver(handed, 0ms);
    return count;
}

TEST(TxFifoCountTest, DrainsAtTheLinesPaceAndAsksTheChipOnlyWhereItCannotVouch) {
    const struct {
        const char* name;
        std::function<long long()> measure;
        long long expected;
    } cases[] = {
        {"a count never asked vouches for nothing",
         [] {
             TxFifoCount count;
             count.setLine(byteTime(115200), false, 0ms);
             return count.vouchesFor(1, 0ms) ? 1 : 0;
         },
         0},
        {"... and the chip is asked at once",
         [] {
             TxFifoCount count;
             return count.waitBeforeAsking(10, 10, 0ms).count();
         },
         0},
        {"300 baud, asked every 20 ms: the part of a byte time spent is kept (bytes left)",
         [] {
             TxFifoCount count = countOf(300, false, 10);
             for (Duration now = 20ms; now <= 200ms; now += 20ms) {
                 count.vouchesFor(1, now);
             }
             return static_cast<long long>(count.waiting(200ms));
         },
         4},
        {"a full FIFO at 300 baud: the chip is asked once 10 bytes drained (ms)",
         [] {
             TxFifoCount count = countOf(300, false, 480);
             return std::chrono::ceil<std::chrono::milliseconds>(
                        count.waitBeforeAsking(10, 4096, 0ms))
                 .count();
         },
         334},
        {"a full FIFO at 115200 baud: half of it drains first (us)",
         [] {
             TxFifoCount count = countOf(115200, false, 480);
             return std::chrono::duration_cast<std::chrono::microseconds>(
                        count.waitBeforeAsking(10, 4096, 0ms))
                 .count();
         },
         20833},
        {"a full FIFO at 115200 baud, a short write: asked once it fits (us)",
         [] {
             TxFifoCount count = countOf(115200, false, 480);
             return std::chrono::duration_cast<std::chrono::microseconds>(
                        count.waitBeforeAsking(10, 10, 0ms))
                 .count();
         },
         868},
        {"a full FIFO at 9600 baud: the wait for half of it is bounded (ms)",
         [] {
             TxFifoCount count = countOf(9600, false, 480);
             return std::chrono::ceil<std::chrono::milliseconds>(
                        count.waitBeforeAsking(10, 4096, 0ms))
                 .count();
         },
         25},
        {"once full, the count does not vouch again before the chip spoke",
         [] {
             TxFifoCount count = countOf(115200, false, 470);
             count.vouchesFor(63, 0ms);
             return count.vouchesFor(10, 1s) ? 1 : 0;
         },
         0},
        {"115200 -> 300 baud: what went out before went at the old rate",
         [] {
             TxFifoCount count = countOf(115200, false, 480);
             count.setLine(byteTime(300), false, 50ms);
             return count.vouchesFor(10, 50ms) ? 1 : 0;
         },
         1},
        {"RTS/CTS: the count never drains by itself (bytes left after 1 s)",
         [] {
             TxFifoCount count = countOf(115200, true, 441);
             return static_cast<long long>(count.waiting(1s));
         },
         441},
        {"RTS/CTS: the chip is asked once half of the FIFO could have gone (us)",
         [] {
             TxFifoCount count = countOf(115200, true, 441);
             count.vouchesFor(63, 0ms);
             return std::chrono::duration_cast<std::chrono::microseconds>(
                        count.waitBeforeAsking(63, 4096, 0ms))
                 .count();
         },
         17447},
        {"a chip that holds its FIFO full is asked ever less often, 100 ms apart at most (ms)",
         [] {
             TxFifoCount count;
             count.setLine(byteTime(115200), true, 0ms);
             count.chipSaid(480, 0, 0ms);
             long long lastThree = 0;
             for (int ask = 0; ask < 10; ++ask) {
                 count.chipHadNoRoom();
                 const long long wait = std::chrono::ceil<std::chrono::milliseconds>(
                                            count.waitBeforeAsking(10, 4096, 0ms))
                                            .count();
                 lastThree = (lastThree * 1000 + wait) % 1'000'000'000;
             }
             return lastThree;
         },
         100'100'100},
        {"the chip's word vouches for the room it shows",
         [] {
             TxFifoCount count;
             count.setLine(byteTime(115200), false, 0ms);
             count.chipSaid(470, 0, 0ms);
             return count.vouchesFor(10, 0ms) ? 1 : 0;
         },
         1},
        {"... but a FIFO without room for a whole report does not drain by the line's pace",
         [] {
             TxFifoCount count;
             count.setLine(byteTime(115200), false, 0ms);
             count.chipSaid(450, 0, 0ms);
             return count.vouchesFor(40, 1s) ? 1 : 0;
         },
         0},
        {"reports on their way take room the chip cannot show yet (bytes waiting)",
         [] {
             TxFifoCount count;
             count.setLine(byteTime(115200), false, 0ms);
             count.chipSaid(100, 252, 0ms);
             return static_cast<long long>(count.waiting(0ms));
         },
         352},
        {"... so that the room left goes to one more report, not five",
         [] {
             TxFifoCount count;
             count.setLine(byteTime(115200), false, 0ms);
             count.chipSaid(100, 252, 0ms);
             int vouched = 0;
             while (count.vouchesFor(63, 0ms)) {
                 count.handedOver(63, 0ms);
                 ++vouched;
             }
             return vouched;
         },
         2},
        {"a chip whose count reads 0 with 480 bytes just handed over: the line's pace rules",
         [] {
             TxFifoCount count = countOf(115200, false, 480);
             count.chipSaid(0, 0, 10ms);
             // 10 ms carry 115 bytes at 115200 baud.
             return static_cast<long long>(count.waiting(10ms));
         },
         365},
        {"... and with RTS/CTS, where the count alone never drains",
         [] {
             TxFifoCount count = countOf(115200, true, 480);
             count.chipSaid(0, 0, 20ms);
             return static_cast<long long>(count.waiting(20ms));
         },
         250},
        {"a chip whose count reads half: the bytes handed over in 2 s stay within the line's",
         [] {
             TxFifoCount count = countOf(115200, false, 0);
             std::size_t handed = 0;
             for (Duration now = 0ms; now < 2s; now += 1ms) {
                 if (now % 20ms == 0ms) {
                     count.chipSaid(count.waiting(now) / 2, 0, now);
                 }
                 while (count.vouchesFor(63, now)) {
                     count.handedOver(63, now);
                     handed += 63;
                 }
             }
             // 2 s of line (23040 bytes at 115200 baud) and a FIFO.
             return handed <= 23040 + 480 ? 1 : 0;
         },
         1},
        {"a NAK backs off until a report goes through unheld (ms)",
         [] {
             TxFifoCount count = countOf(115200, false, 0);
             count.chipHadNoRoom();
             count.chipHadNoRoom();
             count.chipSaid(0, 0, 0ms);
             count.handedOver(63, 0ms);
             const long long held =
                 std::chrono::ceil<std::chrono::milliseconds>(count.waitBeforeAsking(63, 63, 0ms))
                     .count();
             count.wentThrough();
             const long long after =
                 std::chrono::ceil<std::chrono::milliseconds>(count.waitBeforeAsking(63, 63, 0ms))
                     .count();
             return held * 1000 + after;
         },
         4000},
        {"line time of what the count holds (ms)",
         [] {
             TxFifoCount count = countOf(1200, false, 240);
             return std::chrono::ceil<std::chrono::milliseconds>(count.lineTime(0ms)).count();
         },
         2000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.measure(), c.expected) << c.name;
    }
}

} // namespace
