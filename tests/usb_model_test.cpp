// The USB front end's model, without a kernel: the descriptor bytes the
// host enumerates, what ep0 does with each request, and the rule that the
// OUT endpoint is read only while the chip's TX FIFO has room. What the
// kernel makes of it is checked by scripts/vm-test.
#include "bridge/ReportCodec.h"
#include "bridge/ReportDescriptor.h"
#include "served/ServedChip.h"
#include "usb/ControlRequest.h"
#include "usb/UsbDescriptors.h"

#include <gtest/gtest.h>

namespace {

using usb::ControlAction;
using usb::SetupPacket;

std::vector<uint8_t> Descriptor() {
    return bridge::report::writeReportDescriptor(bridge::report::expectedBridgeLayout());
}

// One emulated chip on a manual clock, powered and its UART enabled, as the
// USB front end serves it.
struct ManualChip {
    ManualChip() {
        bridge->setReportDescriptor(Descriptor());
        chip.powerUp();
        ok = chip.takeSet(std::vector<uint8_t>{bridge::report::kUartEnable, 0x01}) &&
             chip.takeSet(bridge::report::encodeUartConfig(bridge::report::kPowerUpConfig));
    }
    std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
    sim::Bench bench{clock};
    std::shared_ptr<sim::EmulatedBridge> bridge = bench.addBridge({"1001"});
    served::ServedChip chip{bridge};
    bool ok = false;
};

// The chip is a full-speed device, so the host meets 1 ms frames and
// 64-byte packets as on a cable: no high-speed set, where a controller
// that can would poll in microframes.
TEST(UsbDescriptors, DeclareOneHidInterfaceWithTwoOneMillisecondEndpointsAtFullSpeedOnly) {
    const std::vector<uint8_t> blob = usb::functionFsDescriptors(0x1A2);
    // v2 magic, length (48), flags (full speed only), four descriptors.
    const std::vector<uint8_t> header{0x03, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,
                                      0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    const std::vector<uint8_t> fullSpeed{
        0x09, 0x04, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x00, // interface: HID, 2 endpoints
        0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0xA2, 0x01, // HID 1.11, report desc. 0x1A2
        0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01,             // interrupt IN, 64 bytes, 1 ms
        0x07, 0x05, 0x02, 0x03, 0x40, 0x00, 0x01,             // interrupt OUT, 64 bytes, 1 ms
    };
    ASSERT_EQ(blob.size(), header.size() + fullSpeed.size());
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 16), header);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 16, blob.end()), fullSpeed);
    EXPECT_EQ(usb::functionFsStrings(),
              (std::vector<uint8_t>{0x02, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// What configfs puts in the device and configuration descriptors: the
// gadget runs at full speed on any controller, and declares the 100 mA of
// a bus-powered bridge, not configfs's own 2 mA.
TEST(UsbDescriptors, GadgetIsFullSpeedAndDeclaresOneHundredMilliamps) {
    const std::vector<usb::ConfigFsAttribute> expected{
        {"idVendor", "0x10c4"}, {"idProduct", "0xea80"},     {"bcdDevice", "0x0100"},
        {"bcdUSB", "0x0200"},   {"max_speed", "full-speed"}, {"configs/c.1/MaxPower", "100"},
    };
    EXPECT_EQ(usb::gadgetAttributes(0x10C4, 0xEA80), expected);
}

TEST(UsbControl, AnswersWhatTheChipAnswersAndStallsTheRest) {
    const std::vector<uint8_t> descriptor = Descriptor();
    const bridge::report::ReportLayout layout = bridge::report::expectedBridgeLayout();
    struct Case {
        const char* what;
        SetupPacket setup;
        ControlAction::Kind kind;
        uint8_t reportId;
        std::size_t sent; // bytes of a Send
    };
    const Case cases[] = {
        {"report descriptor, whole",
         {0x81, 0x06, 0x2200, 0, 0xFFFF},
         ControlAction::Send,
         0,
         descriptor.size()},
        {"report descriptor, cut to wLength",
         {0x81, 0x06, 0x2200, 0, 9},
         ControlAction::Send,
         0,
         9},
        {"HID descriptor", {0x81, 0x06, 0x2100, 0, 9}, ControlAction::Send, 0, 9},
        {"string descriptor at the interface",
         {0x81, 0x06, 0x0300, 0, 255},
         ControlAction::Stall,
         0,
         0},
        {"Get Feature 0x42", {0xA1, 0x01, 0x0342, 0, 64}, ControlAction::GetFeature, 0x42, 0},
        {"Get Feature undeclared 0x47", {0xA1, 0x01, 0x0347, 0, 64}, ControlAction::Stall, 0, 0},
        {"report descriptor at index 1, which does not exist",
         {0x81, 0x06, 0x2201, 0, 0xFFFF},
         ControlAction::Stall,
         0,
         0},
        {"HID descriptor at index 1", {0x81, 0x06, 0x2101, 0, 9}, ControlAction::Stall, 0, 0},
        {"Get Input report 1", {0xA1, 0x01, 0x0101, 0, 64}, ControlAction::GetData, 0x01, 0},
        {"Get Input report 63", {0xA1, 0x01, 0x013F, 0, 64}, ControlAction::GetData, 0x3F, 0},
        {"Get Output report 5", {0xA1, 0x01, 0x0205, 0, 64}, ControlAction::GetData, 0x05, 0},
        {"Get Input report undeclared 0x40",
         {0xA1, 0x01, 0x0140, 0, 64},
         ControlAction::Stall,
         0,
         0},
        {"Get Output report of a feature id 0x42",
         {0xA1, 0x01, 0x0242, 0, 64},
         ControlAction::Stall,
         0,
         0},
        {"Get Report of report id 0", {0xA1, 0x01, 0x0100, 0, 64}, ControlAction::Stall, 0, 0},
        {"Set Feature 0x50 at its size",
         {0x21, 0x09, 0x0350, 0, 9},
         ControlAction::SetFeature,
         0x50,
         0},
        {"Set Feature 0x50 at 64 bytes", {0x21, 0x09, 0x0350, 0, 64}, ControlAction::Stall, 0, 0},
        {"Set Feature undeclared 0x60", {0x21, 0x09, 0x0360, 0, 64}, ControlAction::Stall, 0, 0},
        {"Set Output report", {0x21, 0x09, 0x0201, 0, 2}, ControlAction::Stall, 0, 0},
        {"Set Idle", {0x21, 0x0A, 0x0000, 0, 0}, ControlAction::Acknowledge, 0, 0},
        {"Get Idle", {0xA1, 0x02, 0x0000, 0, 1}, ControlAction::Stall, 0, 0},
        {"Set Protocol", {0x21, 0x0B, 0x0000, 0, 0}, ControlAction::Stall, 0, 0},
    };
    for (const Case& c : cases) {
        const ControlAction action = usb::decideControl(c.setup, descriptor, layout);
        EXPECT_EQ(action.kind, c.kind) << c.what;
        EXPECT_EQ(action.reportId, c.reportId) << c.what;
        EXPECT_EQ(action.bytes.size(), c.sent) << c.what;
    }
    const ControlAction input = usb::decideControl({0xA1, 0x01, 0x0101, 0, 7}, descriptor, layout);
    EXPECT_EQ(input.dataType, bridge::report::ReportType::Input);
    EXPECT_EQ(input.length, 7u);
    EXPECT_EQ(usb::decideControl({0xA1, 0x01, 0x0205, 0, 64}, descriptor, layout).dataType,
              bridge::report::ReportType::Output);
    const ControlAction whole =
        usb::decideControl({0x81, 0x06, 0x2200, 0, 0xFFFF}, descriptor, layout);
    EXPECT_EQ(whole.bytes, descriptor);
    EXPECT_EQ(usb::cutToRequest({1, 2, 3, 4}, 2), (std::vector<uint8_t>{1, 2}));
}

// The OUT endpoint is read only when the chip can take a whole packet, so
// a 4096-byte write goes no faster than the line: 4096 bytes of 10 bits at
// 115200 baud take 356 ms, the last packet is taken when the FIFO's 480
// bytes are all that is left, and the chip never has to hold a packet.
TEST(UsbOutPacing, PacketsAreTakenOnlyWithRoomAndTheWriteFollowsTheLine) {
    ManualChip served;
    ASSERT_TRUE(served.ok);
    auto& [clock, bench, bridge, chip, ok] = served;

    constexpr std::size_t kTotal = 4096;
    std::size_t sent = 0;
    int lastTakenMs = -1;
    int lineDoneMs = -1;
    for (int ms = 0; ms < 1000 && lineDoneMs < 0; ++ms) {
        while (sent < kTotal && chip.roomForOutput()) {
            const std::size_t n = std::min(bridge::report::kMaxDataPerReport, kTotal - sent);
            std::vector<uint8_t> report(n + 1, 'a');
            report[0] = static_cast<uint8_t>(n);
            const auto before = clock->now();
            ASSERT_TRUE(chip.takeOutput(report));
            ASSERT_EQ(clock->now(), before) << "the chip had to hold a packet at " << ms << " ms";
            sent += n;
            lastTakenMs = ms;
        }
        ASSERT_LE(bridge->txWaiting(), bridge::report::kFifoSize);
        if (sent == kTotal && bridge->txWaiting() == 0) {
            lineDoneMs = ms;
        }
        clock->advance(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(bridge->transmitted().size(), kTotal);
    EXPECT_NEAR(lineDoneMs, 356, 3) << "the line's time for 4096 bytes";
    // 480 bytes of FIFO at 11.52 bytes a millisecond: about 42 ms before the end.
    EXPECT_NEAR(lastTakenMs, 356 - 42, 6);

    bridge->faults().writeTimesOut = true;
    EXPECT_FALSE(chip.roomForOutput()) << "a chip that takes nothing NAKs every packet";
}

// On USB the chip answers each poll of the host with all that its RX FIFO
// gathered since the last one, so a host that polls late gets full reports
// instead of losing the chip's one-a-millisecond ones.
TEST(UsbInput, EachPollGetsEverythingGatheredSinceTheLastInOrder) {
    ManualChip served;
    ASSERT_TRUE(served.ok);
    auto& [clock, bench, bridge, chip, ok] = served;
    chip.startHost();
    std::vector<uint8_t> sent(200);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint8_t>(i);
    }
    bridge->receiveOnUart(sent);
    // The host does not poll for 50 ms: 200 bytes arrive in about 17 ms.
    clock->advance(std::chrono::milliseconds(50));
    for (int i = 0; i < 100; ++i) {
        chip.collectInput(0);
    }
    std::vector<std::size_t> counts;
    std::vector<uint8_t> got;
    for (std::vector<uint8_t> report; !(report = chip.reportForPoll(0)).empty();) {
        EXPECT_EQ(report.size(), bridge::report::kInputReportSize) << "padded, as the chip is";
        const auto data = bridge::report::decodeDataReport(report);
        counts.push_back(data.size());
        got.insert(got.end(), data.begin(), data.end());
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{63, 63, 63, 11}));
    EXPECT_EQ(got, sent);
    EXPECT_EQ(chip.takeStats().rxOverrun, 0u);
}

// What both front ends ask of the chip for a feature request: its answer,
// or the fault the control channel set for that report id.
TEST(ServedChip, AnswersFeatureRequestsUnlessToldToStallOrHoldThem) {
    ManualChip served;
    ASSERT_TRUE(served.ok);
    served::ServedChip& chip = served.chip;
    EXPECT_EQ(chip.answerGet(bridge::report::kVersion),
              (std::vector<uint8_t>{bridge::report::kVersion, bridge::report::kPartNumberUart,
                                    sim::EmulatedBridge::kDeviceVersion}));
    chip.setFeatureFault(bridge::report::kVersion, served::FeatureFault::Stall);
    chip.setFeatureFault(bridge::report::kUartConfig, served::FeatureFault::Hold);
    EXPECT_EQ(chip.featureFault(bridge::report::kVersion), served::FeatureFault::Stall);
    EXPECT_EQ(chip.featureFault(bridge::report::kUartConfig), served::FeatureFault::Hold);
    EXPECT_EQ(chip.featureFault(bridge::report::kUartStatus), served::FeatureFault::None);
    chip.setFeatureFault(std::nullopt, served::FeatureFault::None);
    EXPECT_EQ(chip.featureFault(bridge::report::kVersion), served::FeatureFault::None);
    EXPECT_EQ(chip.featureFault(bridge::report::kUartConfig), served::FeatureFault::None);
    // Bytes a front end holds on their way count as waiting in the TX FIFO.
    const auto status = bridge::report::decodeUartStatus(
        chip.answerGet(bridge::report::kUartStatus, /*bytesInTransit=*/100));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->txWaiting, 100);
    EXPECT_FALSE(chip.takeSet(std::vector<uint8_t>(64, bridge::report::kUartConfig)))
        << "a Set at another size than declared";
}

// Get Report of a data report, which HID requires a device to answer: the
// chip gives the latest report of that id it sent or took since power-up,
// and stalls where what the real chip answers is not known.
TEST(ServedChip, AnswersGetReportOfDataReportsWithTheLatestOfThatId) {
    ManualChip served;
    ASSERT_TRUE(served.ok);
    served::ServedChip& chip = served.chip;
    using bridge::report::ReportType;
    EXPECT_TRUE(chip.answerGetData(ReportType::Input, 0x02).empty()) << "none sent yet";
    EXPECT_TRUE(chip.answerGetData(ReportType::Output, 0x02).empty()) << "none taken yet";

    chip.inputSent(std::vector<uint8_t>{0x02, 'o', 'k'});
    chip.inputSent(std::vector<uint8_t>{0x01, 'x'});
    chip.inputSent(std::vector<uint8_t>{0x02, 'h', 'i'});
    ASSERT_TRUE(chip.takeOutput(std::vector<uint8_t>{0x03, 'a', 'b', 'c'}));
    EXPECT_EQ(chip.answerGetData(ReportType::Input, 0x02), (std::vector<uint8_t>{0x02, 'h', 'i'}));
    EXPECT_EQ(chip.answerGetData(ReportType::Input, 0x01), (std::vector<uint8_t>{0x01, 'x'}));
    EXPECT_EQ(chip.answerGetData(ReportType::Output, 0x03),
              (std::vector<uint8_t>{0x03, 'a', 'b', 'c'}));
    EXPECT_TRUE(chip.answerGetData(ReportType::Output, 0x02).empty())
        << "an input report is not an output report";
    EXPECT_TRUE(chip.answerGetData(ReportType::Feature, 0x02).empty());
    EXPECT_EQ(chip.answerGetData(ReportType::Input, 0x02), (std::vector<uint8_t>{0x02, 'h', 'i'}))
        << "a Get Report takes nothing from the chip";

    const std::vector<uint8_t> oversized(100, 0x3F);
    chip.inputSent(oversized);
    EXPECT_EQ(chip.answerGetData(ReportType::Input, 0x3F).size(), bridge::report::kReportBufferSize)
        << "kept no longer than the chip's buffer";

    chip.powerDown();
    chip.powerUp();
    EXPECT_TRUE(chip.answerGetData(ReportType::Input, 0x02).empty()) << "forgotten without power";
    EXPECT_TRUE(chip.answerGetData(ReportType::Output, 0x03).empty());
}

} // namespace
