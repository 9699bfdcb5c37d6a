// The checks that go through the bridge library, as the dialog does: 64 KiB
// through a loopback wire, and the device's answers to the dialog's query.
#pragma once

#include "bridge/HidUart.h"
#include "cli/doctor/DoctorReport.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace cli::doctor {

inline constexpr std::size_t kLoopbackBytes = 64 * 1024;

// A known pattern without CR or LF, so that a device that hears it by
// mistake never takes it for a command; its period fits no report or FIFO
// size, so a lost report shows.
std::vector<uint8_t> loopbackPattern(std::size_t length);

// What came back against what was sent, in `elapsed`, on a line of
// `baudRate` with `bitsPerByte` bits on the wire per byte.
Check loopbackVerdict(std::span<const uint8_t> sent, std::span<const uint8_t> received,
                      std::chrono::milliseconds elapsed, uint32_t baudRate, int bitsPerByte);

// Writes the pattern through the open bridge while reading it back.
Check loopbackCheck(HID_UART_DEVICE handle, uint32_t baudRate, int bitsPerByte,
                    std::size_t length = kLoopbackBytes);

// Sends the dialog's query with its pacing and says which of the five
// answers came, with the lines as they came (escaped).
Check deviceCheck(HID_UART_DEVICE handle, int answerTimeoutMs);

} // namespace cli::doctor
