// The report descriptor parser over hand-written descriptors: what a device
// declares, and what the library refuses.
#include "bridge/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using bridge::report::ReportLayout;
using Bytes = std::vector<uint8_t>;
using Sizes = std::map<uint8_t, std::size_t>;

// Vendor page, application collection, 8-bit fields.
const Bytes kOpen = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08};

// Joins byte runs in the order given, so a case can start from kOpen and, as the case with two
// top-level collections does, put kOpen in again further on.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A case gives descriptor bytes and the layout they must yield, so a change in how the parser adds
// up fields shows as a wrong byte count under one report id. The empty descriptor belongs here and
// not among the refusals: it must give a layout with three empty maps and 0 collections.
TEST(ReportDescriptorTest, ReadsTheDeclaredReports) {
    const struct {
        const char* name;
        Bytes descriptor;
        // Maps a report id to its payload bytes, the id byte not counted. Fields of one report add
        // up in bits first: three 1-bit fields under id 7 make 3 bits, which take 1 byte, and
        // output fields of 2 and 1 bytes under id 2 make 3.
        Sizes input, output, feature;
        int collections;
    } cases[] = {
        {"one feature report",
         cat({kOpen, {0x85, 0x41, 0x95, 0x01, 0x09, 0x01, 0xB1, 0x02, 0xC0}}),
         {},
         {},
         {{0x41, 1}},
         1},
        {"input and output of one id, fields added up",
         cat({kOpen,
              {0x85, 0x02, 0x95, 0x02, 0x81, 0x02, 0x95, 0x02, 0x91, 0x02, 0x95, 0x01, 0x91, 0x02,
               0xC0}}),
         {{2, 2}},
         {{2, 3}},
         {},
         1},
        {"bit fields round up to bytes",
         cat({kOpen, {0x85, 0x07, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0xC0}}),
         {{7, 1}},
         {},
         {},
         1},
        {"push and pop restore the globals",
         cat({kOpen,
              {0x85, 0x50, 0xA4, 0x95, 0x08, 0xB1, 0x02, 0xB4, 0x95, 0x02, 0x85, 0x46, 0xB1, 0x02,
               0xC0}}),
         {},
         {},
         {{0x46, 2}, {0x50, 8}},
         1},
        {"a two-byte count and a long item skipped",
         cat({kOpen,
              {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x85, 0x10, 0x96, 0x00, 0x01, 0x81, 0x02, 0xC0}}),
         {{0x10, 256}},
         {},
         {},
         1},
        {"two top-level collections, one nested",
         cat({kOpen,
              {0xA1, 0x02, 0x85, 0x01, 0x95, 0x01, 0x81, 0x02, 0xC0, 0xC0},
              kOpen,
              {0x85, 0x43, 0x95, 0x01, 0xB1, 0x02, 0xC0}}),
         {{1, 1}},
         {},
         {{0x43, 1}},
         2},
        {"nothing at all", {}, {}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        const auto layout = bridge::report::parseReportDescriptor(c.descriptor);
        // Stops the test at a refused descriptor, because the lines below dereference the result.
        ASSERT_TRUE(layout) << c.name;
        EXPECT_EQ(layout->input, c.input) << c.name;
        EXPECT_EQ(layout->output, c.output) << c.name;
        EXPECT_EQ(layout->feature, c.feature) << c.name;
        EXPECT_EQ(layout->topLevelCollections, c.collections) << c.name;
    }
}

// A refusal is a result that tests false. kOpen leaves its collection open and is refused for that
// alone, so the other cases built on it end with 0xC0 to leave their own error as the reason.
TEST(ReportDescriptorTest, RefusesAMalformedDescriptor) {
    const struct {
        const char* name;
        Bytes descriptor;
    } cases[] = {
        {"item cut short", {0x06, 0x00}},
        {"long item cut short", {0xFE, 0x05, 0x10, 0x01}},
        {"collection left open", kOpen},
        {"end without a collection", {0xC0}},
        {"report without an id", cat({kOpen, {0x95, 0x01, 0x81, 0x02, 0xC0}})},
        {"report id 0", cat({kOpen, {0x85, 0x00, 0xC0}})},
        {"pop without a push", cat({kOpen, {0xB4, 0xC0}})},
        {"a report of gigabytes", cat({kOpen,
                                       {0x85, 0x01, 0x77, 0xFF, 0xFF, 0x00, 0x00, 0x97, 0xFF, 0xFF,
                                        0x00, 0x00, 0x81, 0x02, 0xC0}})},
    };
    for (const auto& c : cases) {
        // EXPECT and not ASSERT, so that one descriptor wrongly accepted does not hide the cases
        // after it.
        EXPECT_FALSE(bridge::report::parseReportDescriptor(c.descriptor)) << c.name;
    }
}

// Ties the writer, the parser and the bridge check together: what the writer makes of the expected
// layout must parse back to an equal layout, and the check must find nothing lacking in it.
TEST(ReportDescriptorTest, TheExpectedBridgeLayoutRoundTripsAndSuffices) {
    const ReportLayout expected = bridge::report::expectedBridgeLayout();
    const auto parsed =
        bridge::report::parseReportDescriptor(bridge::report::writeReportDescriptor(expected));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, expected);
    // An empty string is the answer for a layout that suffices; otherwise the string names the
    // problem.
    EXPECT_EQ(bridge::report::missingForBridge(expected), "");
}

// The messages are compared whole, so their wording is part of what is tested. Ids appear as two
// hex digits even where the case uses decimal: output 40 is reported as 0x28. A payload of 64
// bytes is too long because the id byte makes it 65.
TEST(ReportDescriptorTest, NamesWhatABridgeLayoutLacks) {
    const struct {
        const char* name;
        void (*change)(ReportLayout&);
        const char* problem;
    } cases[] = {
        {"no status report", [](ReportLayout& l) { l.feature.erase(0x42); },
         "feature report 0x42 is not declared"},
        {"short configuration", [](ReportLayout& l) { l.feature[0x50] = 7; },
         "feature report 0x50 is declared shorter than its defined bytes"},
        {"oversized version", [](ReportLayout& l) { l.feature[0x46] = 64; },
         "feature report 0x46 is declared longer than a 64-byte report"},
        {"no input 5", [](ReportLayout& l) { l.input.erase(5); },
         "input report 0x05 is not declared"},
        {"short output 40", [](ReportLayout& l) { l.output[40] = 39; },
         "output report 0x28 is declared shorter than its defined bytes"},
    };
    for (const auto& c : cases) {
        // A fresh layout for each case keeps one change from adding to the next, so the message
        // can only come from the change under test.
        ReportLayout layout = bridge::report::expectedBridgeLayout();
        c.change(layout);
        EXPECT_EQ(bridge::report::missingForBridge(layout), c.problem) << c.name;
    }
}

} // namespace
