// Arbitrary reports into the bridge library's decoders, as a faulty or
// hostile chip could send them.
#include "bridge/ReportCodec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace bridge::report;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool IsWhole(std::span<const uint8_t> report, uint8_t id, std::size_t length) {
    return report.size() >= length && report[0] == id;
}

// The defined bytes of a report, to compare with what encoding gives back.
std::vector<uint8_t> Head(std::span<const uint8_t> report, std::size_t length) {
    return {report.begin(), report.begin() + static_cast<std::ptrdiff_t>(length)};
}

void CheckReport(std::span<const uint8_t> report) {
    const std::span<const uint8_t> data = decodeDataReport(report);
    Check(data.size() <= kMaxDataPerReport, "at most 63 data bytes");
    if (report.empty()) {
        Check(data.empty(), "an empty report holds no data");
    } else {
        Check(data.size() ==
                  std::min<std::size_t>({report[0], kMaxDataPerReport, report.size() - 1}),
              "count from byte 0, clamped to 63 and to the bytes present");
        Check(data.empty() || data.data() == report.data() + 1, "data starts after the count");
    }

    const auto config = decodeUartConfig(report);
    Check(config.has_value() == IsWhole(report, kUartConfig, kUartConfigLength), "0x50 taken");
    if (config) {
        Check(encodeUartConfig(*config) == Head(report, kUartConfigLength), "0x50 round trip");
    }

    const auto enable = decodeUartEnable(report);
    Check(enable.has_value() == IsWhole(report, kUartEnable, kUartEnableLength), "0x41 taken");
    if (enable) {
        Check(*enable == (report[1] != 0), "0x41 value");
    }

    const auto version = decodeVersion(report);
    Check(version.has_value() == IsWhole(report, kVersion, kVersionLength), "0x46 taken");
    if (version) {
        Check(encodeVersion(*version) == Head(report, kVersionLength), "0x46 round trip");
    }

    const auto status = decodeUartStatus(report);
    Check(status.has_value() == IsWhole(report, kUartStatus, kUartStatusLength), "0x42 taken");
    if (status) {
        std::vector<uint8_t> head = Head(report, kUartStatusLength);
        Check(status->lineBreak == (head[6] != 0), "0x42 break flag");
        head[6] = status->lineBreak ? 1 : 0;
        Check(encodeUartStatus(*status) == head, "0x42 round trip");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Copied to a buffer of exactly the input's size, so that a read past the
    // report's end is a read past the allocation.
    const std::vector<uint8_t> input(data, data + size);
    const std::span<const uint8_t> all(input);
    CheckReport(all);
    // As the library reads it: one input or feature report buffer at most.
    CheckReport(all.first(std::min(all.size(), kInputReportSize)));

    // Any bytes written go out as data reports that give them back.
    std::vector<uint8_t> back;
    for (const std::vector<uint8_t>& report : splitIntoDataReports(all)) {
        Check(report.size() >= 2 && report.size() <= kMaxDataPerReport + 1, "data report size");
        Check(report[0] >= 1 && report[0] < report.size(), "count byte within the report");
        const std::span<const uint8_t> part = decodeDataReport(report);
        back.insert(back.end(), part.begin(), part.end());
    }
    Check(back == input, "split then decoded gives the bytes back");
    return 0;
}
