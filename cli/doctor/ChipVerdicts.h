// What the chip's raw answers mean: the verdict of each chip check for what
// was seen, apart from the exchanges that gather it (ChipChecks).
#pragma once

#include "bridge/ReportCodec.h"
#include "cli/doctor/DoctorReport.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cli::doctor {

// The rate set to see what the chip reads back outside 300..1,000,000.
inline constexpr uint32_t kOutOfRangeBaudRate = 2 * bridge::report::kMaxBaudRate;

// Where the chip behaves in a way only its maker can explain.
inline constexpr char kSendReportTodo[] =
    "please send us the report (tamsel-cli doctor --report FILE)";

// "115200 8N1" (with ", RTS/CTS" when flow control is on).
QString configText(const bridge::report::UartConfig& config);

// Report 0x42 read before and after `written` bytes were written (the
// FIFOs purged before): whether the counts are plausible in the byte order
// assumed, in the other one, or in both.
Check fifoOrderCheck(std::span<const uint8_t> before, std::span<const uint8_t> after,
                     std::size_t written,
                     bool assumedMsbFirst = bridge::report::kFifoCountsMsbFirst);

// A chip takes an output report only while its TX FIFO has room for all of
// it, so with less room than one report left it takes nothing: the TX count
// of report 0x42 at or near the FIFO's size, in either byte order.
bool txFifoNearlyFull(std::span<const uint8_t> status,
                      bool assumedMsbFirst = bridge::report::kFifoCountsMsbFirst);

// Report 0x42 read right after a purge and again `waited` later, the time
// the `line` takes to send a full FIFO: a TX count at or near the FIFO's
// size that did not fall is a chip that takes no bytes. nullopt when the
// counts do not say so, and the byte order check goes on.
std::optional<Check> fullFifoCheck(std::span<const uint8_t> purged, std::span<const uint8_t> later,
                                   std::chrono::milliseconds waited,
                                   const bridge::report::UartConfig& line,
                                   bool assumedMsbFirst = bridge::report::kFifoCountsMsbFirst);

// `what` was written and the chip did not take it within `timeoutMs`.
Check bytesNotTakenCheck(const QString& name, const QString& what, int timeoutMs);

// The details key of a check that found the chip taking no bytes, which the
// checks through the library cannot get past.
inline constexpr QLatin1StringView kTakesNoBytes("takesNoBytes");

// What to look at when the chip takes no bytes.
QString noBytesTakenTodo();

// An input report as it came: the length the read returned and the count in
// its byte 0.
struct InputReportSeen {
    int length = 0;
    int count = 0;
};
Check paddingCheck(const std::vector<InputReportSeen>& reports,
                   bool assumedPadded = bridge::report::kInputReportsPadded);

// What the chip did with a Set of kOutOfRangeBaudRate: whether it took the
// Set, and what report 0x50 read back after it.
Check outOfRangeBaudCheck(bool setTaken, const std::optional<bridge::report::UartConfig>& readBack);

} // namespace cli::doctor
