/*
 * Turns a HID report descriptor into payload sizes per report, and a layout back into descriptor
 * bytes. parseReportDescriptor walks the items once, carries the global values from item to item,
 * adds up bits per type and id, and rounds to bytes only at the end. missingForBridge holds such a
 * layout against the reports the library uses and words the first mismatch. expectedBridgeLayout
 * builds a layout from the constants of ReportCodec.h, and writeReportDescriptor emits one in the
 * item forms the parser understands. No state outlives a call.
 */
#include "bridge/ReportDescriptor.h"

#include "bridge/ReportCodec.h"

#include <array>
#include <cstdio>

namespace bridge::report {

namespace {

// Item prefixes with the size bits cleared.
constexpr uint8_t kItemInput = 0x80;
constexpr uint8_t kItemOutput = 0x90;
constexpr uint8_t kItemFeature = 0xB0;
constexpr uint8_t kItemCollection = 0xA0;
constexpr uint8_t kItemEndCollection = 0xC0;
constexpr uint8_t kItemUsagePage = 0x04;
constexpr uint8_t kItemLogicalMinimum = 0x14;
constexpr uint8_t kItemLogicalMaximum = 0x24;
constexpr uint8_t kItemReportSize = 0x74;
constexpr uint8_t kItemReportId = 0x84;
constexpr uint8_t kItemReportCount = 0x94;
constexpr uint8_t kItemPush = 0xA4;
constexpr uint8_t kItemPop = 0xB4;
constexpr uint8_t kItemUsage = 0x08;
// A whole prefix byte, unlike the tags above: it must be compared before the size bits are masked
// off, since masking would turn it into 0xFC.
constexpr uint8_t kLongItem = 0xFE;
constexpr uint8_t kCollectionApplication = 0x01;
constexpr uint8_t kMainDataVariable = 0x02;

// Real descriptors nest a few levels; the bounds stop a hostile one from
// growing the parser's stacks.
constexpr std::size_t kMaxCollectionDepth = 16;
constexpr std::size_t kMaxPushDepth = 8;
// Far beyond any HID report; keeps the bit sums from overflowing.
constexpr uint64_t kMaxReportBits = uint64_t{1} << 20;

// The values that stay in force from one main item to the next until set again; Push and Pop save
// and restore them together. A reportId of 0 means that none has been declared yet.
struct Globals {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// nullopt means that the item adds no bits to a report, so the parser goes on to treat it as a
// collection, a global or something to skip.
std::optional<ReportType> mainReportType(uint8_t tag) {
    switch (tag) {
    case kItemInput:
        return ReportType::Input;
    case kItemOutput:
        return ReportType::Output;
    case kItemFeature:
        return ReportType::Feature;
    default:
        return std::nullopt;
    }
}

const char* typeName(ReportType type) {
    switch (type) {
    case ReportType::Input:
        return "input";
    case ReportType::Output:
        return "output";
    default:
        return "feature";
    }
}

std::string describe(ReportType type, uint8_t id, const char* problem) {
    char text[96];
    std::snprintf(text, sizeof text, "%s report 0x%02X %s", typeName(type), unsigned{id}, problem);
    return text;
}

// Writes a short item with one data byte, or two with the low byte first; the size goes into the
// low bits of the prefix. Values must fit 16 bits. Tag 0x94 with 300 becomes 96 2C 01.
void putItem(std::vector<uint8_t>& out, uint8_t tag, uint32_t value) {
    if (value <= 0xFF) {
        out.insert(out.end(), {static_cast<uint8_t>(tag | 1), static_cast<uint8_t>(value)});
    } else {
        out.insert(out.end(), {static_cast<uint8_t>(tag | 2), static_cast<uint8_t>(value & 0xFF),
                               static_cast<uint8_t>(value >> 8)});
    }
}

} // namespace

const std::map<uint8_t, std::size_t>& ReportLayout::of(ReportType type) const {
    return type == ReportType::Input ? input : type == ReportType::Output ? output : feature;
}

std::map<uint8_t, std::size_t>& ReportLayout::of(ReportType type) {
    return type == ReportType::Input ? input : type == ReportType::Output ? output : feature;
}

std::optional<ReportLayout> parseReportDescriptor(std::span<const uint8_t> descriptor) {
    ReportLayout layout;
    // Kept in bits because one report may be spread over several main items, whose fields need not
    // end on a byte boundary.
    std::map<std::pair<ReportType, uint8_t>, uint64_t> bits;
    Globals globals;
    std::vector<Globals> pushed;
    std::size_t depth = 0;

    std::size_t at = 0;
    while (at < descriptor.size()) {
        const uint8_t prefix = descriptor[at++];
        if (prefix == kLongItem) {
            // A long item carries a size byte and a tag byte before its data. The first test
            // proves that both exist, which also keeps the subtraction of 2 in the second from
            // wrapping around.
            if (descriptor.size() - at < 2 || descriptor.size() - at - 2 < descriptor[at]) {
                return std::nullopt;
            }
            at += 2 + std::size_t{descriptor[at]};
            continue;
        }
        // The size code is not the size itself: 3 stands for four data bytes.
        static constexpr std::array<std::size_t, 4> kDataSizes = {0, 1, 2, 4};
        const std::size_t size = kDataSizes[prefix & 0x03];
        if (descriptor.size() - at < size) {
            return std::nullopt;
        }
        uint32_t value = 0;
        // Low byte first and unsigned, so 2C 01 reads as 300.
        for (std::size_t i = 0; i < size; ++i) {
            value |= uint32_t{descriptor[at + i]} << (8 * i);
        }
        at += size;

        const auto tag = static_cast<uint8_t>(prefix & 0xFC);
        if (const auto type = mainReportType(tag)) {
            if (globals.reportId == 0) {
                return std::nullopt; // the bridge's reports are all numbered
            }
            // The first main item of a report creates its entry at 0, so a report counts as
            // declared even if its size or count is zero. The id was held to 1..255 when it was
            // set, so the cast loses nothing.
            uint64_t& sum = bits[{*type, static_cast<uint8_t>(globals.reportId)}];
            // Widened before multiplying: the product is at most 2^64 - 2^33 + 1, which leaves
            // room for an earlier sum of at most 2^20.
            sum += uint64_t{globals.reportSize} * globals.reportCount;
            if (sum > kMaxReportBits) {
                return std::nullopt;
            }
            continue;
        }
        switch (tag) {
        case kItemCollection:
            if (depth == 0) {
                ++layout.topLevelCollections;
            }
            if (++depth > kMaxCollectionDepth) {
                return std::nullopt;
            }
            break;
        case kItemEndCollection:
            if (depth == 0) {
                return std::nullopt;
            }
            --depth;
            break;
        case kItemReportSize:
            globals.reportSize = value;
            break;
        case kItemReportCount:
            globals.reportCount = value;
            break;
        case kItemReportId:
            // Zero is reserved in HID and also marks "no id yet" here, so accepting it would blur
            // the two.
            if (value == 0 || value > 0xFF) {
                return std::nullopt;
            }
            globals.reportId = value;
            break;
        case kItemPush:
            if (pushed.size() == kMaxPushDepth) {
                return std::nullopt;
            }
            pushed.push_back(globals);
            break;
        case kItemPop:
            if (pushed.empty()) {
                return std::nullopt;
            }
            // This brings back the report id too: later main items count towards the report that
            // was current at the Push.
            globals = pushed.back();
            pushed.pop_back();
            break;
        default:
            break; // usages, ranges, units: no bearing on report lengths
        }
    }
    if (depth != 0) {
        return std::nullopt;
    }
    for (const auto& [key, sum] : bits) {
        // Rounds up to whole bytes: 9 bits take 2 bytes, 8 bits take 1.
        layout.of(key.first)[key.second] = static_cast<std::size_t>((sum + 7) / 8);
    }
    return layout;
}

std::string missingForBridge(const ReportLayout& layout) {
    // `needed` is payload without the id, like the layout's own sizes. Returns an empty string
    // when the report fits.
    const auto check = [&](ReportType type, uint8_t id, std::size_t needed) -> std::string {
        const auto& reports = layout.of(type);
        const auto it = reports.find(id);
        if (it == reports.end()) {
            return describe(type, id, "is not declared");
        }
        if (it->second < needed) {
            return describe(type, id, "is declared shorter than its defined bytes");
        }
        // The id takes one byte of the buffer, so 63 payload bytes pass and 64 do not.
        if (it->second + 1 > kReportBufferSize) {
            return describe(type, id, "is declared longer than a 64-byte report");
        }
        return {};
    };
    // These lengths include the id and the layout's do not: UART status, 7 bytes in all, needs a
    // payload of 6.
    for (const auto& [id, length] : kFeaturesUsed) {
        if (std::string problem = check(ReportType::Feature, id, length - 1); !problem.empty()) {
            return problem;
        }
    }
    // The id doubles as the payload needed. Report 0x3F must therefore declare exactly 63 bytes:
    // fewer are too short for it, more overfill the buffer.
    for (uint8_t id = kFirstDataReport; id <= kLastDataReport; ++id) {
        for (const ReportType type : {ReportType::Input, ReportType::Output}) {
            if (std::string problem = check(type, id, id); !problem.empty()) {
                return problem;
            }
        }
    }
    return {};
}

ReportLayout expectedBridgeLayout() {
    ReportLayout layout;
    for (uint8_t id = kFirstDataReport; id <= kLastDataReport; ++id) {
        layout.input[id] = id;
        layout.output[id] = id;
    }
    for (const auto& [id, length] : kDeclaredFeaturePayload) {
        layout.feature[id] = length;
    }
    layout.topLevelCollections = kDeclaredTopLevelCollections;
    return layout;
}

std::vector<uint8_t> writeReportDescriptor(const ReportLayout& layout) {
    std::vector<uint8_t> out;
    // Usage is a local item that applies to the next main item, so it has to come before the
    // collection. The report size of 8 is global and makes each count in `declare` a number of
    // bytes.
    const auto openCollection = [&](uint8_t usage) {
        out.insert(out.end(), {static_cast<uint8_t>(kItemUsagePage | 2), 0x00, 0xFF});
        putItem(out, kItemUsage, usage);
        putItem(out, kItemCollection, kCollectionApplication);
        putItem(out, kItemLogicalMinimum, 0);
        // Two bytes, so that 255 does not read as a signed -1.
        out.insert(out.end(), {static_cast<uint8_t>(kItemLogicalMaximum | 2), 0xFF, 0x00});
        putItem(out, kItemReportSize, 8);
    };
    // The main item comes last because it takes up the id, count and usage set before it. The
    // usage is used up by it and has to be repeated for each report.
    const auto declare = [&](uint8_t tag, uint8_t id, std::size_t length) {
        putItem(out, kItemReportId, id);
        putItem(out, kItemReportCount, static_cast<uint32_t>(length));
        putItem(out, kItemUsage, 1);
        putItem(out, tag, kMainDataVariable);
    };
    // A count above 1 gives two collections, whatever the number; otherwise a single one holds
    // data and feature reports alike.
    const bool split = layout.topLevelCollections > 1;
    openCollection(1);
    for (const auto& [id, length] : layout.input) {
        declare(kItemInput, id, length);
    }
    for (const auto& [id, length] : layout.output) {
        declare(kItemOutput, id, length);
    }
    if (split) {
        out.push_back(kItemEndCollection);
        openCollection(2);
    }
    for (const auto& [id, length] : layout.feature) {
        declare(kItemFeature, id, length);
    }
    out.push_back(kItemEndCollection);
    return out;
}

} // namespace bridge::report
