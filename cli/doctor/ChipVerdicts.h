// What the chip's raw answers mean: the verdict of each chip check for what
// was seen, apart from the exchanges that gather it (ChipChecks).
#pragma once

#include "bridge/ReportCodec.h"
#include "cli/doctor/DoctorReport.h"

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
