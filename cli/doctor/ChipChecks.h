// The chip as the library meets it, through its raw reports: part number,
// UART set and read back, an out-of-range baud rate, the byte order of the
// FIFO counts and whether input reports arrive padded. Nothing here touches
// the device's network settings, and no one-time-programmable report is
// ever sent.
#pragma once

#include "bridge/HidTransport.h"
#include "bridge/ReportCodec.h"
#include "bridge/ReportDescriptor.h"
#include "cli/doctor/DoctorReport.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cli::doctor {

// The rate set to see what the chip reads back outside 300..1,000,000.
inline constexpr uint32_t kOutOfRangeBaudRate = 2 * bridge::report::kMaxBaudRate;
// The FIFO is watched at this rate, slow enough that the bytes written are
// still waiting when the chip is asked.
inline constexpr uint32_t kFifoProbeBaudRate = bridge::report::kMinBaudRate;
// Carriage returns: at the device's own rate an empty line, which it ignores.
inline constexpr std::size_t kFifoProbeBytes = 4;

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

// Runs the chip's checks on a raw connection, in order, and stops at the
// first that finds the bridge gone. Leaves the UART at 115200 8N1, disabled.
std::vector<Check> chipChecks(bridge::HidConnection& connection,
                              const bridge::report::ReportLayout& layout);

} // namespace cli::doctor
