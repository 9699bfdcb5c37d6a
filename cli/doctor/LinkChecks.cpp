#include "cli/doctor/LinkChecks.h"

#include "cli/doctor/ChipVerdicts.h"
#include "core/BridgeSession.h"
#include "core/CommandLink.h"
#include "core/DeviceCommands.h"
#include "core/ReceivePump.h"
#include "core/StatusText.h"
#include "protocol/DeviceProtocol.h"
#include "tray/ExitCodes.h"
#include "tray/Shown.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <array>
#include <thread>

namespace cli::doctor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;
// The pattern's frames: a sync byte, then a counter in two digits of the
// byte values that are neither CR, LF nor the sync byte.
constexpr uint8_t kSync = 0xFF;
// 256 byte values less the three that are kept out of the digits.
constexpr std::size_t kDigits = 253;
constexpr std::size_t kFrameBytes = 3;
// 253 * 253 = 64009 frames, so the pattern runs for 192027 bytes before it repeats.
constexpr std::size_t kFrames = kDigits * kDigits;
// Four bytes hold a whole counter wherever they start.
constexpr std::size_t kPlaceBytes = 4;
// Written a FIFO's worth at a time, reading back between the writes.
constexpr std::size_t kLoopbackChunk = 480;
// The last bytes may still be on the line when the last write returns.
constexpr auto kLoopbackQuiet = std::chrono::milliseconds(1000);
constexpr auto kPoll = std::chrono::milliseconds(10);
// Below this share of the line rate, something holds the bytes up.
constexpr double kThroughputFloor = 0.8;
// Lines kept for the report, each at most this long.
constexpr qsizetype kMaxLinesKept = 32;
constexpr qsizetype kMaxLineShown = 200;

// Two tables that undo each other: value turns a digit into its byte, of turns a byte back into
// its digit. Digits skip the three reserved bytes, so byte 0x09 is digit 9, 0x0B is digit 10, 0x0E
// is digit 12 and 0xFE is the last, 252.
struct Digits {
    std::array<uint8_t, kDigits> value{};
    // The digit of each byte value, or -1.
    std::array<int, 256> of{};
};

const Digits& digits() {
    static const Digits table = [] {
        Digits d;
        d.of.fill(-1);
        std::size_t n = 0;
        for (int v = 0; v < 256; ++v) {
            if (v != kLineFeed && v != kCarriageReturn && v != kSync) {
                d.of[static_cast<std::size_t>(v)] = static_cast<int>(n);
                d.value[n++] = static_cast<uint8_t>(v);
            }
        }
        return d;
    }();
    return table;
}

// The frame number, written in base 253, gives the two digits. Offset 760 is in frame 253 (760 /
// 3) at place 1; 253 / 253 is 1, so the byte is digit 1, value 0x01. The whole frame reads FF 01
// 00.
uint8_t patternByte(std::size_t at) {
    const std::size_t frame = at / kFrameBytes % kFrames;
    switch (at % kFrameBytes) {
    case 0:
        return kSync;
    case 1:
        return digits().value[frame / kDigits];
    default:
        return digits().value[frame % kDigits];
    }
}

// The bytes of a gap between two places where the streams agree: the
// received ones paired with the last sent ones, as the place found after
// the gap anchors its end; the rest were lost or came extra.
void countGap(std::span<const uint8_t> sent, std::size_t sentAt, std::span<const uint8_t> received,
              LoopbackCount& count) {
    // With 5 bytes sent from offset 10 and 3 received, 3 are paired and 2 lost: firstLoss becomes
    // 10, and the received bytes are compared with those sent at 12, 13 and 14. With 3 sent and 5
    // received, the first 2 received count as extra. The first loss and the first change keep the
    // earliest offset, as the gaps are counted in order.
    const std::size_t paired = std::min(sent.size(), received.size());
    const std::size_t lost = sent.size() - paired;
    if (lost > 0 && !count.firstLoss) {
        count.firstLoss = sentAt;
    }
    count.lost += lost;
    count.extra += received.size() - paired;
    for (std::size_t i = 0; i < paired; ++i) {
        const uint8_t got = received[received.size() - paired + i];
        if (got != sent[lost + i]) {
            ++count.changed;
            if (!count.firstChange) {
                count.firstChange = sentAt + lost + i;
                count.changedTo = got;
            }
        }
    }
}

QString hexByte(uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
}

} // namespace

static_assert(kLoopbackBytes <= kFrames * kFrameBytes, "the pattern repeats within a loopback");

std::vector<uint8_t> loopbackPattern(std::size_t length) {
    std::vector<uint8_t> pattern(length);
    for (std::size_t i = 0; i < length; ++i) {
        pattern[i] = patternByte(i);
    }
    return pattern;
}

// Finds where in the pattern four bytes stand, from those bytes alone. For 01 00 FF 01 the sync
// byte is third, so the digits are the first two: 1 * 253 + 0 is frame 253, which starts at 759,
// and the four start one past its sync byte, at 760.
std::optional<std::size_t> patternOffset(std::span<const uint8_t> four) {
    if (four.size() < kPlaceBytes) {
        return std::nullopt;
    }
    // The sync byte's place says where the counter's two digits are.
    const auto sync = std::find(four.begin(), four.begin() + kFrameBytes, kSync);
    const auto at = static_cast<std::size_t>(sync - four.begin());
    if (at == kFrameBytes) {
        return std::nullopt;
    }
    // With the sync byte first or second, the digits follow it within the four. With it third,
    // just one digit would follow, so the digits before it are used, which belong to the frame
    // before.
    const std::size_t high = at == 2 ? 0 : at + 1;
    const int hi = digits().of[four[high]];
    const int lo = digits().of[four[high + 1]];
    if (hi < 0 || lo < 0) {
        return std::nullopt;
    }
    const std::size_t frame = static_cast<std::size_t>(hi) * kDigits + static_cast<std::size_t>(lo);
    const std::size_t frameStart = frame * kFrameBytes;
    // The counter's frame starts at `at` of the four, or, when the sync byte
    // is their third, the frame of the first two ended before it.
    if (at != 2 && frameStart < at) {
        return std::nullopt;
    }
    const std::size_t start = at == 2 ? frameStart + 1 : frameStart - at;
    // Two digits always give some frame if they are valid, even when one was damaged. Comparing
    // all four bytes also tests the one that took no part in finding the frame.
    for (std::size_t i = 0; i < kPlaceBytes; ++i) {
        if (four[i] != patternByte(start + i)) {
            return std::nullopt;
        }
    }
    return start;
}

// Walks both streams side by side while they agree. At a difference it looks for the next four
// received bytes that fit further on in what was sent, counts what lies between as a gap, and goes
// on from there. If the byte at offset 4 is lost, the next four received, 01 FF 00 02, stand at
// offset 5, so the gap is one sent byte against none received: one lost at 4.
LoopbackCount countLoopback(std::span<const uint8_t> sent, std::span<const uint8_t> received) {
    LoopbackCount count;
    std::size_t s = 0;
    std::size_t r = 0;
    while (s < sent.size() && r < received.size()) {
        if (sent[s] == received[r]) {
            ++s;
            ++r;
            continue;
        }
        // The next received bytes that stand at a place of the pattern
        // not yet passed; bytes that came twice stand behind it.
        const auto placeAfter = [&](std::size_t skipped) -> std::optional<std::size_t> {
            const std::span<const uint8_t> four = received.subspan(r + skipped, kPlaceBytes);
            const std::optional<std::size_t> place = patternOffset(four);
            // A place behind s was already passed, and one near the end may reach beyond a short
            // run. The comparison with sent itself covers a caller whose bytes are not the
            // pattern's.
            if (!place || *place < s || *place + kPlaceBytes > sent.size() ||
                !std::equal(four.begin(), four.end(),
                            sent.begin() + static_cast<std::ptrdiff_t>(*place))) {
                return std::nullopt;
            }
            return place;
        };
        std::size_t skipped = 0;
        std::optional<std::size_t> place;
        // The bound keeps four bytes available for the subspan, which must not reach past the end.
        // skipped stays as it is once a place is found, so it ends as the number of received bytes
        // before that place.
        while (!place && r + skipped + kPlaceBytes <= received.size()) {
            place = placeAfter(skipped);
            skipped += place ? 0 : 1;
        }
        if (!place) {
            break;
        }
        const std::size_t at = *place;
        countGap(sent.subspan(s, at - s), s, received.subspan(r, skipped), count);
        // Each round moves s or r on, so the loop ends: a place equal to s with nothing skipped
        // would mean that the bytes at s and r agree, and they did not.
        s = at;
        r += skipped;
    }
    // What is left is a gap without a place at its end: sent bytes after the last received one
    // count as lost, received bytes after the last sent one as extra, and two unmatched tails are
    // paired from their ends.
    countGap(sent.subspan(s), s, received.subspan(r), count);
    return count;
}

Check loopbackVerdict(std::span<const uint8_t> sent, std::span<const uint8_t> received,
                      std::chrono::milliseconds elapsed, uint32_t baudRate, int bitsPerByte) {
    const QString name = QStringLiteral("loopback");
    const LoopbackCount count = countLoopback(sent, received);
    const double lineRate = static_cast<double>(baudRate) / std::max(bitsPerByte, 1);
    const double seconds = std::max<double>(elapsed.count(), 1) / 1000.0;
    const double rate = static_cast<double>(received.size()) / seconds;
    QJsonObject details{{QStringLiteral("sent"), static_cast<qint64>(sent.size())},
                        {QStringLiteral("received"), static_cast<qint64>(received.size())},
                        {QStringLiteral("lost"), static_cast<qint64>(count.lost)},
                        {QStringLiteral("changed"), static_cast<qint64>(count.changed)},
                        {QStringLiteral("extra"), static_cast<qint64>(count.extra)},
                        {QStringLiteral("ms"), static_cast<qint64>(elapsed.count())},
                        {QStringLiteral("bytesPerSecond"), qRound(rate)},
                        {QStringLiteral("lineBytesPerSecond"), qRound(lineRate)}};
    if (received.empty()) {
        return fail(name, tray::kExitIoFailed,
                    QStringLiteral("none of %1 bytes came back").arg(sent.size()),
                    QStringLiteral("wire the bridge's TX to its RX (and nothing else) for "
                                   "--loopback"),
                    details);
    }
    const QString throughput = QStringLiteral("%1 bytes/s, %2 % of the line's %3 bytes/s")
                                   .arg(qRound(rate))
                                   .arg(qRound(100 * rate / lineRate))
                                   .arg(qRound(lineRate));
    if (count.lost > 0 || count.changed > 0 || count.extra > 0) {
        QString seen = QStringLiteral("of %1 bytes %2 lost, %3 changed")
                           .arg(sent.size())
                           .arg(count.lost)
                           .arg(count.changed);
        if (count.extra > 0) {
            seen += QStringLiteral(", %1 more came than were sent").arg(count.extra);
        }
        if (count.firstLoss) {
            seen += QStringLiteral(" (first lost at offset %1)").arg(*count.firstLoss);
            details.insert(QStringLiteral("firstLoss"), static_cast<qint64>(*count.firstLoss));
        }
        if (count.firstChange) {
            seen += QStringLiteral(" (first changed at offset %1: sent %2, got %3)")
                        .arg(*count.firstChange)
                        .arg(hexByte(sent[*count.firstChange]), hexByte(count.changedTo));
            details.insert(QStringLiteral("firstChange"), static_cast<qint64>(*count.firstChange));
        }
        return fail(name, tray::kExitIoFailed, seen + QStringLiteral("; ") + throughput,
                    QStringLiteral("check the wire from TX to RX, then rerun; if bytes are "
                                   "still lost, please send us the report (--report FILE)"),
                    details);
    }
    const QString seen =
        QStringLiteral("%1 bytes back whole and in order; %2").arg(sent.size()).arg(throughput);
    if (rate < kThroughputFloor * lineRate) {
        return warn(name, seen,
                    QStringLiteral("the bridge moves bytes slower than its line: a busy USB "
                                   "hub or machine? rerun on another port"),
                    details);
    }
    return ok(name, seen, details);
}

Check loopbackCheck(HID_UART_DEVICE handle, uint32_t baudRate, int bitsPerByte,
                    std::size_t length) {
    const std::vector<uint8_t> sent = loopbackPattern(length);
    std::vector<uint8_t> received;
    received.reserve(length);
    const auto take = [&]() -> HID_UART_STATUS {
        const core::ReceivedBatch batch = core::readBatch(handle);
        const std::size_t room = length + kLoopbackChunk - received.size();
        received.insert(received.end(), batch.bytes.begin(),
                        batch.bytes.begin() +
                            static_cast<std::ptrdiff_t>(std::min(room, batch.bytes.size())));
        return batch.status == HID_UART_READ_TIMED_OUT ? HID_UART_STATUS{HID_UART_SUCCESS}
                                                       : batch.status;
    };
    const Clock::time_point start = Clock::now();
    for (std::size_t at = 0; at < length; at += kLoopbackChunk) {
        const std::size_t n = std::min(kLoopbackChunk, length - at);
        uint32_t written = 0;
        const HID_UART_STATUS status =
            HidUart_Write(handle, sent.data() + at, static_cast<uint32_t>(n), &written);
        if (status != HID_UART_SUCCESS) {
            return fail(QStringLiteral("loopback"), tray::kExitIoFailed,
                        QStringLiteral("writing byte %1 of %2: %3")
                            .arg(at + written)
                            .arg(length)
                            .arg(GetStatusText(status)),
                        QStringLiteral("check the bridge's cable; a write that times out means "
                                       "the chip takes no bytes (CTS held off?)"));
        }
        if (take() != HID_UART_SUCCESS) {
            break;
        }
    }
    Clock::time_point last = Clock::now();
    while (received.size() < length && Clock::now() - last < kLoopbackQuiet) {
        const std::size_t had = received.size();
        if (take() != HID_UART_SUCCESS) {
            break;
        }
        if (received.size() > had) {
            last = Clock::now();
        } else {
            std::this_thread::sleep_for(kPoll);
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        (received.size() < length ? last : Clock::now()) - start);
    Check check = loopbackVerdict(sent, received, elapsed, baudRate, bitsPerByte);
    uint32_t overflow = 0;
    uint32_t overruns = 0;
    if (HidUart_GetReceiveLosses(handle, &overflow, &overruns) == HID_UART_SUCCESS) {
        check.details.insert(QStringLiteral("libraryOverflowBytes"), static_cast<qint64>(overflow));
        check.details.insert(QStringLiteral("chipOverruns"), static_cast<qint64>(overruns));
    }
    return check;
}

Check deviceCheck(HID_UART_DEVICE handle, int answerTimeoutMs) {
    const QString name = QStringLiteral("device");
    core::AnswerCollector answers;
    QStringList lines;
    HID_UART_STATUS failed = HID_UART_SUCCESS;
    const auto collect = [&] {
        const core::ReceivedBatch batch = core::readBatch(handle);
        if (batch.status != HID_UART_SUCCESS && batch.status != HID_UART_READ_TIMED_OUT &&
            failed == HID_UART_SUCCESS) {
            failed = batch.status;
        }
        answers.feed(batch.bytes, [&](const QString& line) {
            // The device ends its lines with CR LF; lines are cut at the CR.
            const QString shown = line.startsWith(QLatin1Char('\n')) ? line.mid(1) : line;
            if (lines.size() < kMaxLinesKept) {
                lines.append(tray::printable(shown.left(kMaxLineShown)));
            }
        });
    };
    const auto wait = [&](unsigned ms) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            collect();
            std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, end - Clock::now()));
        } while (Clock::now() < end && failed == HID_UART_SUCCESS);
    };
    wait(protocol::kPauseBeforeQueryMs);
    const QStringList commands = core::queryCommands();
    // Counted from 1: the command being sent, and the one whose write failed.
    qsizetype sending = 0;
    qsizetype failedAt = 0;
    core::CommandLink link(handle, wait, [&](HID_UART_STATUS status) {
        if (failed == HID_UART_SUCCESS) {
            failed = status;
            failedAt = sending;
        }
    });
    // The first write that fails says it all; each further one would wait
    // as long in vain. The last command is not paced: its answer is awaited.
    while (failed == HID_UART_SUCCESS && sending < commands.size()) {
        ++sending;
        link.sendCommand(commands[sending - 1], sending < commands.size());
    }
    if (failed == HID_UART_SUCCESS) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(answerTimeoutMs);
        while (failed == HID_UART_SUCCESS && !answers.complete() && Clock::now() < end) {
            std::this_thread::sleep_for(kPoll);
            collect();
        }
    }

    const protocol::ResponseFields& got = answers.answers();
    QStringList came;
    QStringList missing;
    for (const tray::ShownSetting& s : tray::shownSettings(got)) {
        (s.answered ? came : missing).append(QLatin1String(s.key));
    }
    const QJsonObject details{{QStringLiteral("lines"), QJsonArray::fromStringList(lines)},
                              {QStringLiteral("answered"), QJsonArray::fromStringList(came)},
                              {QStringLiteral("missing"), QJsonArray::fromStringList(missing)}};
    const QString shownLines =
        lines.isEmpty() ? QStringLiteral("no line came")
                        : QStringLiteral("lines: \"%1\"").arg(lines.join(QStringLiteral("\", \"")));
    if (failed == HID_UART_WRITE_TIMED_OUT) {
        return fail(name, tray::kExitIoFailed,
                    QStringLiteral("the query failed: %1 at command %2 of %3 (\"%4\"), whose "
                                   "bytes the chip did not take; %5")
                        .arg(GetStatusText(failed))
                        .arg(failedAt)
                        .arg(commands.size())
                        .arg(commands.value(failedAt - 1), shownLines),
                    noBytesTakenTodo(), details);
    }
    if (failed != HID_UART_SUCCESS) {
        return fail(
            name, tray::kExitIoFailed,
            QStringLiteral("the query failed: %1; %2").arg(GetStatusText(failed), shownLines),
            QStringLiteral("check the bridge's cable, plug it in again and rerun"), details);
    }
    if (!missing.isEmpty()) {
        return fail(
            name, tray::kExitNoAnswer,
            QStringLiteral("no answer for %1 within %2 s (%3 came); %4")
                .arg(missing.join(QStringLiteral(", ")))
                .arg(answerTimeoutMs / 1000.0)
                .arg(came.isEmpty() ? QStringLiteral("none") : came.join(QStringLiteral(", ")),
                     shownLines),
            QStringLiteral("check that the device is powered and wired to the bridge "
                           "(its TX to the bridge's RX, and RX to TX) at 115200 8N1"),
            details);
    }
    return ok(name,
              QStringLiteral("all five answers came (%1); %2")
                  .arg(came.join(QStringLiteral(", ")), shownLines),
              details);
}

} // namespace cli::doctor
