// The checks that go through the bridge library, as the dialog does: 64 KiB
// through a loopback wire, and the device's answers to the dialog's query.
#pragma once

#include "bridge/HidUart.h"
#include "cli/doctor/DoctorReport.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cli::doctor {

inline constexpr std::size_t kLoopbackBytes = 64 * 1024;

// A known pattern without CR or LF, so that a device that hears it by
// mistake never takes it for a command: three-byte frames of a sync byte
// and a running counter, so that any four bytes of it tell where in the
// pattern they belong and the count finds its place again after bytes
// were lost or came twice.
std::vector<uint8_t> loopbackPattern(std::size_t length);

// Where four bytes stand in the pattern, if they are four bytes of it.
std::optional<std::size_t> patternOffset(std::span<const uint8_t> four);

// Bytes of the pattern that never came (lost), came altered (changed) or
// came beyond what was sent (extra), the received stream aligned on the
// pattern's counter.
struct LoopbackCount {
    std::size_t lost = 0;
    std::size_t changed = 0;
    std::size_t extra = 0;
    // Offsets in the pattern of the first byte lost and the first changed.
    std::optional<std::size_t> firstLoss;
    std::optional<std::size_t> firstChange;
    // What came in place of the first byte changed.
    uint8_t changedTo = 0;
};
LoopbackCount countLoopback(std::span<const uint8_t> sent, std::span<const uint8_t> received);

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
