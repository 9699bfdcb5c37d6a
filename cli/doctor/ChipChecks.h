// The chip as the library meets it, through its raw reports: part number,
// UART set and read back, an out-of-range baud rate, the byte order of the
// FIFO counts and whether input reports arrive padded. Nothing here touches
// the device's network settings, and no one-time-programmable report is
// ever sent.
#pragma once

#include "bridge/HidTransport.h"
#include "bridge/ReportCodec.h"
#include "bridge/ReportDescriptor.h"
#include "cli/doctor/ChipVerdicts.h"
#include "cli/doctor/DoctorReport.h"

#include <cstdint>
#include <vector>

namespace cli::doctor {

// The FIFO is watched at this rate, slow enough that the bytes written are
// still waiting when the chip is asked.
inline constexpr uint32_t kFifoProbeBaudRate = bridge::report::kMinBaudRate;
// Carriage returns: at the device's own rate an empty line, which it ignores.
inline constexpr std::size_t kFifoProbeBytes = 4;

// Runs the chip's checks on a raw connection, in order, and stops at the
// first that finds the bridge gone. Leaves the UART at 115200 8N1, disabled.
std::vector<Check> chipChecks(bridge::HidConnection& connection,
                              const bridge::report::ReportLayout& layout);

} // namespace cli::doctor
