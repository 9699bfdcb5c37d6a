/*
 * Translates between the bridge's HID reports and plain values, without I/O or state. Control
 * reports carry their id in byte 0, and their decoders return nullopt for a wrong id or too few
 * bytes, so a caller can pass in whatever a transfer returned. Data reports differ: their id is
 * itself the number of payload bytes. The line arithmetic is here too: how long a byte takes and
 * which settings pass as valid.
 */
#include "bridge/ReportCodec.h"

#include <algorithm>

namespace bridge::report {

namespace {

// Longer reports pass, as padding may follow the fields. The size is tested first, so with a
// length of at least 1 an empty report is not indexed.
bool isWhole(std::span<const uint8_t> report, uint8_t id, std::size_t length) {
    return report.size() >= length && report[0] == id;
}

// 0x01E0 becomes 01 E0 with msbFirst and E0 01 without; get16 reverses it.
void put16(uint8_t* at, uint16_t value, bool msbFirst) {
    const auto high = static_cast<uint8_t>(value >> 8);
    const auto low = static_cast<uint8_t>(value & 0xFF);
    at[0] = msbFirst ? high : low;
    at[1] = msbFirst ? low : high;
}

uint16_t get16(const uint8_t* at, bool msbFirst) {
    const uint8_t high = msbFirst ? at[0] : at[1];
    const uint8_t low = msbFirst ? at[1] : at[0];
    return static_cast<uint16_t>((high << 8) | low);
}

} // namespace

// For 8 data bits (code 3), no parity, a short stop bit and 115200 baud: 2 * (1 + 8 + 0) + 2 = 20
// half bits, and 20e9 / 230400 gives 86805 ns, rounded down.
std::chrono::nanoseconds byteTimeOnLine(const UartConfig& config) {
    // Counted in half bits, for the 1.5 stop bits of five-bit words.
    const int dataBits = 5 + config.dataBits;
    const int parityBits = config.parity == 0 ? 0 : 1;
    const int stopHalfBits = config.stopBits == 0 ? 2 : (dataBits == 5 ? 3 : 4);
    const int64_t halfBits = 2 * (1 + dataBits + parityBits) + stopHalfBits;
    // Keeps a rate of 0 from dividing by zero.
    const int64_t baud = std::max<int64_t>(config.baudRate, 1);
    return std::chrono::nanoseconds(halfBits * 1'000'000'000 / (2 * baud));
}

bool isValid(const UartConfig& config) {
    if (config.dataBits > kMaxDataBitsCode || config.parity > kMaxParityCode ||
        config.stopBits > kMaxStopBitsCode || config.flowControl > kMaxFlowControlCode) {
        return false;
    }
    // With this constant false every baud rate passes, 0 included, and only the codes are checked.
    if (!kRefuseOutOfRangeBaudRate) {
        return true;
    }
    const uint32_t maxBaud =
        config.dataBits >= kSevenDataBitsCode ? kMaxBaudRate : kMaxBaudRateShortWords;
    return config.baudRate >= kMinBaudRate && config.baudRate <= maxBaud;
}

std::vector<uint8_t> encodeUartConfig(const UartConfig& config) {
    // The baud rate goes most significant byte first: 115200 is 0x0001C200, sent as 00 01 C2 00.
    // The codes after it do not follow the parameter order of HidUart_SetUartConfig.
    return std::vector<uint8_t>({kUartConfig, static_cast<uint8_t>(config.baudRate >> 24),
                                 static_cast<uint8_t>(config.baudRate >> 16),
                                 static_cast<uint8_t>(config.baudRate >> 8),
                                 static_cast<uint8_t>(config.baudRate), config.parity,
                                 config.flowControl, config.dataBits, config.stopBits});
}

std::optional<UartConfig> decodeUartConfig(std::span<const uint8_t> report) {
    if (!isWhole(report, kUartConfig, kUartConfigLength)) {
        return std::nullopt;
    }
    UartConfig config;
    // Widened before the shift: a uint8_t would promote to int, where a top byte of 0x80 or more
    // does not fit after shifting by 24.
    config.baudRate = (uint32_t{report[1]} << 24) | (uint32_t{report[2]} << 16) |
                      (uint32_t{report[3]} << 8) | uint32_t{report[4]};
    config.parity = report[5];
    config.flowControl = report[6];
    config.dataBits = report[7];
    config.stopBits = report[8];
    return config;
}

std::vector<uint8_t> encodeUartEnable(bool enabled) {
    return std::vector<uint8_t>({kUartEnable, static_cast<uint8_t>(enabled ? 1 : 0)});
}

std::optional<bool> decodeUartEnable(std::span<const uint8_t> report) {
    if (!isWhole(report, kUartEnable, kUartEnableLength)) {
        return std::nullopt;
    }
    return report[1] != 0;
}

std::vector<uint8_t> encodeVersion(const VersionInfo& info) {
    return {kVersion, info.partNumber, info.version};
}

std::optional<VersionInfo> decodeVersion(std::span<const uint8_t> report) {
    if (!isWhole(report, kVersion, kVersionLength)) {
        return std::nullopt;
    }
    return VersionInfo{report[1], report[2]};
}

std::vector<uint8_t> encodeUartStatus(const UartStatus& status) {
    std::vector<uint8_t> report(kUartStatusLength, 0);
    report[0] = kUartStatus;
    put16(&report[1], status.txWaiting, kFifoCountsMsbFirst);
    put16(&report[3], status.rxWaiting, kFifoCountsMsbFirst);
    report[5] = status.errors;
    report[6] = status.lineBreak ? 1 : 0;
    return report;
}

std::optional<UartStatus> decodeUartStatus(std::span<const uint8_t> report) {
    if (!isWhole(report, kUartStatus, kUartStatusLength)) {
        return std::nullopt;
    }
    UartStatus status;
    status.txWaiting = get16(&report[1], kFifoCountsMsbFirst);
    status.rxWaiting = get16(&report[3], kFifoCountsMsbFirst);
    status.errors = report[5];
    status.lineBreak = report[6] != 0;
    return status;
}

std::vector<uint8_t> encodePurge(uint8_t fifos) {
    return std::vector<uint8_t>({kPurgeFifos, fifos});
}

// Only lengthens: a report already that long comes back unchanged, as does any report for a length
// of 0.
std::vector<uint8_t> padded(std::vector<uint8_t> report, std::size_t length) {
    if (report.size() < length) {
        report.resize(length, 0);
    }
    return report;
}

std::vector<std::vector<uint8_t>> splitIntoDataReports(std::span<const uint8_t> data) {
    std::vector<std::vector<uint8_t>> reports;
    // Rounded up to count a partly filled last report; empty data gives no reports.
    reports.reserve((data.size() + kMaxDataPerReport - 1) / kMaxDataPerReport);
    for (std::size_t at = 0; at < data.size(); at += kMaxDataPerReport) {
        const std::size_t count = std::min(kMaxDataPerReport, data.size() - at);
        std::vector<uint8_t> report;
        report.reserve(count + 1);
        report.push_back(static_cast<uint8_t>(count));
        report.insert(report.end(), data.begin() + at, data.begin() + at + count);
        reports.push_back(std::move(report));
    }
    return reports;
}

std::span<const uint8_t> decodeDataReport(std::span<const uint8_t> report) {
    if (report.empty()) {
        return {};
    }
    // The id's claim is capped by the bytes that came: id 10 with 4 bytes behind it yields 4. The
    // check for empty above keeps size() - 1 from wrapping round.
    const std::size_t count =
        std::min({std::size_t{report[0]}, kMaxDataPerReport, report.size() - 1});
    // A view into the caller's buffer, valid only while that buffer is.
    return report.subspan(1, count);
}

} // namespace bridge::report
