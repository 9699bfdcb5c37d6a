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
    // All three calls carry time 0, so nothing drains between them, whatever the rate. A case can
    // then count its own times from zero.
    TxFifoCount count;
    count.setLine(byteTime(baudRate), flowControl, 0ms);
    count.chipSaid(0, 0ms);
    count.handedOver(handed, 0ms);
    return count;
}

TEST(TxFifoCountTest, DrainsAtTheLinesPaceAndAsksTheChipOnlyWhereItCannotVouch) {
    // One result type serves the whole table: a yes or no becomes 1 or 0, and a duration becomes a
    // count in the unit its name gives.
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
             // At 33.3 ms a byte, 200 ms drain 6 of the 10 bytes and leave 4. A count that dropped
             // the remainder at each 20 ms step would never see a whole byte go and would still
             // show 10.
             TxFifoCount count = countOf(300, false, 10);
             for (Duration now = 20ms; now <= 200ms; now += 20ms) {
                 count.vouchesFor(1, now);
             }
             return static_cast<long long>(count.waiting(200ms));
         },
         4},
        {"a full FIFO at 300 baud: the chip is asked once 10 bytes drained (ms)",
         [] {
             // 10 bytes take 333.3 ms, rounded up to 334. The 25 ms bound of the 9600 baud case
             // does not apply here, since asking before 10 bytes have gone could not find room for
             // them.
             TxFifoCount count = countOf(300, false, 480);
             return std::chrono::ceil<std::chrono::milliseconds>(
                        count.waitBeforeAsking(10, 4096, 0ms))
                 .count();
         },
         334},
        {"a full FIFO at 115200 baud: half of it drains first (us)",
         [] {
             // Half of the FIFO is 240 bytes, and 240 times 86.8 us is 20833 us.
             TxFifoCount count = countOf(115200, false, 480);
             return std::chrono::duration_cast<std::chrono::microseconds>(
                        count.waitBeforeAsking(10, 4096, 0ms))
                 .count();
         },
         20833},
        {"a full FIFO at 115200 baud, a short write: asked once it fits (us)",
         [] {
             // With just 10 bytes to write there is no gain in waiting for half the FIFO: 10 times
             // 86.8 us is 868 us.
             TxFifoCount count = countOf(115200, false, 480);
             return std::chrono::duration_cast<std::chrono::microseconds>(
                        count.waitBeforeAsking(10, 10, 0ms))
                 .count();
         },
         868},
        {"a full FIFO at 9600 baud: the wait for half of it is bounded (ms)",
         [] {
             // 240 bytes would take 250 ms at this rate, so the wait is cut to 25 ms, still longer
             // than the 10.4 ms that 10 bytes need.
             TxFifoCount count = countOf(9600, false, 480);
             return std::chrono::ceil<std::chrono::milliseconds>(
                        count.waitBeforeAsking(10, 4096, 0ms))
                 .count();
         },
         25},
        {"once full, the count does not vouch again before the chip spoke",
         [] {
             // 470 + 63 is more than 480, so the first call is refused, and that refusal changes
             // the count's state. After 1 s the line could have sent all 470 bytes, yet even 10
             // are refused until chipSaid is called.
             TxFifoCount count = countOf(115200, false, 470);
             count.vouchesFor(63, 0ms);
             return count.vouchesFor(10, 1s) ? 1 : 0;
         },
         0},
        {"115200 -> 300 baud: what went out before went at the old rate",
         [] {
             // 480 bytes need 41.7 ms at the old rate, so the FIFO is empty at 50 ms. Reckoned at
             // 300 baud, one byte would have gone and 10 would not fit.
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
             // 441 + 63 exceeds 480. To get down to 240 bytes, 201 must go: 201 times 86.8 us is
             // 17447.9, which duration_cast cuts to 17447.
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
             count.chipSaid(480, 0ms);
             long long lastThree = 0;
             // The time stays at 0, so the wait grows through the chipHadNoRoom calls alone.
             for (int ask = 0; ask < 10; ++ask) {
                 count.chipHadNoRoom();
                 const long long wait = std::chrono::ceil<std::chrono::milliseconds>(
                                            count.waitBeforeAsking(10, 4096, 0ms))
                                            .count();
                 // Packs the last three waits into one number, three digits each; the modulo drops
                 // older ones. 100'100'100 therefore reads as three waits of 100 ms in a row.
                 lastThree = (lastThree * 1000 + wait) % 1'000'000'000;
             }
             return lastThree;
         },
         100'100'100},
        {"the chip's word vouches for the room it shows",
         [] {
             TxFifoCount count;
             count.setLine(byteTime(115200), false, 0ms);
             count.chipSaid(470, 0ms);
             return count.vouchesFor(10, 0ms) ? 1 : 0;
         },
         1},
        {"... but a FIFO without room for a whole report does not drain by the line's pace",
         [] {
             TxFifoCount count;
             count.setLine(byteTime(115200), false, 0ms);
             // 450 leaves room for 30 bytes, less than a report's 63. The time that passes is then
             // not credited, so 450 + 40 still exceeds 480 after 1 s.
             count.chipSaid(450, 0ms);
             return count.vouchesFor(40, 1s) ? 1 : 0;
         },
         0},
        {"line time of what the count holds (ms)",
         [] {
             // 240 bytes of ten bits at 1200 baud take 2 s.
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
