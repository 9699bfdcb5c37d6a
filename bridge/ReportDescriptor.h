// The HID report descriptor as far as the library needs it: which numbered
// reports a device declares, of which type, and how many bytes each carries.
// Pure code: the bytes come from the transport, the answer is a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bridge::report {

enum class ReportType { Input, Output, Feature };

// Payload bytes of each declared report, report id not counted.
struct ReportLayout {
    std::map<uint8_t, std::size_t> input;
    std::map<uint8_t, std::size_t> output;
    std::map<uint8_t, std::size_t> feature;
    // hidraw lists a device once per top-level collection.
    int topLevelCollections = 0;

    const std::map<uint8_t, std::size_t>& of(ReportType type) const;
    std::map<uint8_t, std::size_t>& of(ReportType type);
    friend bool operator==(const ReportLayout&, const ReportLayout&) = default;
};

// nullopt for a descriptor that is truncated, nests or pushes too deep,
// declares an unnumbered or oversized report, or leaves a collection open.
std::optional<ReportLayout> parseReportDescriptor(std::span<const uint8_t> descriptor);

// Empty when the layout has every report the library sends or receives, at a
// size that holds its defined bytes and fits a 64-byte buffer; otherwise
// names the first report that does not.
std::string missingForBridge(const ReportLayout& layout);

// The layout we expect of a bridge: data reports 1..63 of n bytes in both
// directions and the feature reports as the hardware block of ReportCodec.h
// declares them.
ReportLayout expectedBridgeLayout();

// The descriptor bytes of a layout, as a bridge's firmware would declare it:
// the data reports in one top-level collection and the feature reports in a
// second. The emulated chip serves it; tests build variants of it.
std::vector<uint8_t> writeReportDescriptor(const ReportLayout& layout);

} // namespace bridge::report
