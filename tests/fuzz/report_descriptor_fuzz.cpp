// Arbitrary bytes as a report descriptor, as a faulty or hostile device, or a
// sysfs file swapped under us, could hand them over.
#include "bridge/ReportDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

using namespace bridge::report;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Whether writeReportDescriptor can declare every length of the layout.
bool Writable(const ReportLayout& layout) {
    for (const ReportType type : {ReportType::Input, ReportType::Output, ReportType::Feature}) {
        for (const auto& [id, length] : layout.of(type)) {
            if (length > 0xFFFF) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto layout = parseReportDescriptor(std::span(data, size));
    if (!layout) {
        return 0;
    }
    Check(layout->topLevelCollections >= 0, "collections counted from zero");
    (void)missingForBridge(*layout);
    if (Writable(*layout)) {
        const auto again = parseReportDescriptor(writeReportDescriptor(*layout));
        Check(again.has_value(), "a written layout parses");
        Check(again->input == layout->input && again->output == layout->output &&
                  again->feature == layout->feature,
              "a written layout reads back the same reports");
    }
    return 0;
}
