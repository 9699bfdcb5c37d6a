// The bridge's HID reports as bytes: pure encoding and decoding, shared by
// the library and the emulated chip so that both read one description.
// Buffers use hidapi's layout: byte 0 is the report id.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace bridge::report {

// --- Identity ---------------------------------------------------------------
inline constexpr uint16_t kVendorId = 0x10C4;
inline constexpr uint16_t kProductIdUart = 0xEA80;
// A sibling part with the same UART reports.
inline constexpr uint16_t kProductIdSibling = 0xEAB0;
inline constexpr uint8_t kPartNumberUart = 0x0A;

// The devices that both transports list.
constexpr bool isBridge(uint16_t vendorId, uint16_t productId) {
    return vendorId == kVendorId && (productId == kProductIdUart || productId == kProductIdSibling);
}

// --- Report ids -------------------------------------------------------------
inline constexpr uint8_t kFirstDataReport = 0x01;
inline constexpr uint8_t kLastDataReport = 0x3F;
inline constexpr uint8_t kResetDevice = 0x40;
inline constexpr uint8_t kUartEnable = 0x41;
inline constexpr uint8_t kUartStatus = 0x42;
inline constexpr uint8_t kPurgeFifos = 0x43;
inline constexpr uint8_t kVersion = 0x46;
inline constexpr uint8_t kLockByte = 0x47;
inline constexpr uint8_t kUartConfig = 0x50;
inline constexpr uint8_t kStartBreak = 0x51;
inline constexpr uint8_t kStopBreak = 0x52;
inline constexpr uint8_t kFirstOneTimeReport = 0x60;
inline constexpr uint8_t kLastOneTimeReport = 0x6F;

// Reports that program one-time memory: nothing may ever Set them.
constexpr bool isOneTimeProgrammable(uint8_t id) {
    return id == kLockByte || (id >= kFirstOneTimeReport && id <= kLastOneTimeReport);
}

// --- Sizes ------------------------------------------------------------------
// A data report's id is its byte count, so one report holds at most 63 bytes.
inline constexpr std::size_t kMaxDataPerReport = kLastDataReport;
inline constexpr std::size_t kFifoSize = 480;

inline constexpr uint8_t kPurgeTx = 0x01;
inline constexpr uint8_t kPurgeRx = 0x02;
inline constexpr uint8_t kStatusParityError = 0x01;
inline constexpr uint8_t kStatusOverrun = 0x02;
inline constexpr uint8_t kMaxBreakMs = 125;

// Defined bytes of each feature report, report id included.
inline constexpr std::size_t kUartEnableLength = 2;
inline constexpr std::size_t kUartStatusLength = 7;
inline constexpr std::size_t kPurgeLength = 2;
inline constexpr std::size_t kVersionLength = 3;
inline constexpr std::size_t kUartConfigLength = 9;
inline constexpr std::size_t kStartBreakLength = 2;
inline constexpr std::size_t kStopBreakLength = 1;

// Reports that the library exchanges, each with its defined bytes, report id
// included; a bridge whose descriptor lacks one is not supported.
inline constexpr std::pair<uint8_t, std::size_t> kFeaturesUsed[] = {
    {kUartEnable, kUartEnableLength},
    {kUartStatus, kUartStatusLength},
    {kVersion, kVersionLength},
    {kUartConfig, kUartConfigLength},
};
// Buffer for a Get Feature and for an input report: the chip's reports fit
// a full-speed packet.
inline constexpr std::size_t kReportBufferSize = 64;
inline constexpr std::size_t kFeatureReportSize = kReportBufferSize;
inline constexpr std::size_t kInputReportSize = kReportBufferSize;

// --- To confirm on real hardware --------------------------------------------
// Every open question about the chip is settled here, so a finding on a real
// bridge changes one line.
//
// The report descriptor: how long the chip declares each feature report
// (payload bytes, id not counted) and how many top-level collections it has.
// The library reads the real descriptor at open and sends every report at
// its declared length, so these only shape the emulated chip.
inline constexpr std::pair<uint8_t, std::size_t> kDeclaredFeaturePayload[] = {
    {kResetDevice, 1}, {kUartEnable, 1}, {kUartStatus, 6}, {kPurgeFifos, 1},
    {kVersion, 2},     {kUartConfig, 8}, {kStartBreak, 1}, {kStopBreak, 1},
};
inline constexpr int kDeclaredTopLevelCollections = 2;
// Byte order of the FIFO counts in report 0x42.
inline constexpr bool kFifoCountsMsbFirst = false;
// Whether input reports arrive padded to the buffer size. The library trusts
// the count in byte 0 either way; the emulated chip pads when this is set.
inline constexpr bool kInputReportsPadded = true;
// How the chip reads back a baud rate outside 300..1,000,000 is unknown, so
// the library refuses one before anything is sent.
inline constexpr bool kRefuseOutOfRangeBaudRate = true;
// Whether the chip keeps what its TX FIFO holds when its UART is disabled,
// and sends it once the UART is enabled again. The library is safe either
// way: a close lets the FIFO drain first, and an open purges it before the
// UART runs. The emulated chip keeps it when this is set, and drops it at
// the disable when not.
inline constexpr bool kTxFifoKeptAcrossDisable = true;
// Whether a udev "remove" event of a hidraw node still carries the device
// node; without it the node is rebuilt from the kernel name under /dev.
inline constexpr bool kUdevRemoveCarriesDevnode = true;

// --- UART configuration (report 0x50) -----------------------------------------
inline constexpr uint32_t kMinBaudRate = 300;
inline constexpr uint32_t kMaxBaudRate = 1'000'000;
// With five or six data bits.
inline constexpr uint32_t kMaxBaudRateShortWords = 500'000;
inline constexpr uint8_t kMaxDataBitsCode = 3;
inline constexpr uint8_t kMaxParityCode = 4;
inline constexpr uint8_t kMaxStopBitsCode = 1;
inline constexpr uint8_t kMaxFlowControlCode = 1;
// Data bits code of seven bits: from here on the full baud range applies.
inline constexpr uint8_t kSevenDataBitsCode = 2;

struct UartConfig {
    uint32_t baudRate = 0;
    uint8_t dataBits = 0;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
    uint8_t flowControl = 0;

    friend bool operator==(const UartConfig&, const UartConfig&) = default;
};

// The chip's line settings after power-up and reset: 115200 baud, 8N1, no
// flow control.
inline constexpr UartConfig kPowerUpConfig{115200, 3, 0, 0, 0};

bool isValid(const UartConfig& config);
// How long one byte takes on the line: start bit, data bits, parity and stop
// bits at the configured rate.
std::chrono::nanoseconds byteTimeOnLine(const UartConfig& config);
std::vector<uint8_t> encodeUartConfig(const UartConfig& config);
// nullopt when the report is not a whole 0x50 report.
std::optional<UartConfig> decodeUartConfig(std::span<const uint8_t> report);

// --- Other feature reports ----------------------------------------------------
std::vector<uint8_t> encodeUartEnable(bool enabled);
std::optional<bool> decodeUartEnable(std::span<const uint8_t> report);

struct VersionInfo {
    uint8_t partNumber = 0;
    uint8_t version = 0;
};
std::vector<uint8_t> encodeVersion(const VersionInfo& info);
std::optional<VersionInfo> decodeVersion(std::span<const uint8_t> report);

struct UartStatus {
    uint16_t txWaiting = 0;
    uint16_t rxWaiting = 0;
    uint8_t errors = 0;
    bool lineBreak = false;
};
std::vector<uint8_t> encodeUartStatus(const UartStatus& status);
std::optional<UartStatus> decodeUartStatus(std::span<const uint8_t> report);

std::vector<uint8_t> encodePurge(uint8_t fifos);

// The report with zeros appended up to `length` bytes, id included: the
// length its descriptor declares. Longer reports are left as they are.
std::vector<uint8_t> padded(std::vector<uint8_t> report, std::size_t length);

// --- UART data (reports 0x01 to 0x3F) -------------------------------------------
// The reports that carry `data`, in order, each [n, d1 .. dn].
std::vector<std::vector<uint8_t>> splitIntoDataReports(std::span<const uint8_t> data);
// The data bytes of a report in either direction. The count comes from byte
// 0, clamped to 63 and to the bytes actually present; any report is safe.
std::span<const uint8_t> decodeDataReport(std::span<const uint8_t> report);

} // namespace bridge::report
