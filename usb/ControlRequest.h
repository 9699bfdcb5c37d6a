// What the bridge does with a control request addressed to its interface,
// decided from the setup packet alone: the device program then carries the
// decision out on FunctionFS's ep0. Pure code, checked without a kernel.
#pragma once

#include "bridge/ReportDescriptor.h"

#include <cstdint>
#include <span>
#include <vector>

namespace usb {

struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

inline constexpr uint8_t kRequestTypeInInterfaceStandard = 0x81;
inline constexpr uint8_t kRequestTypeInInterfaceClass = 0xA1;
inline constexpr uint8_t kRequestTypeOutInterfaceClass = 0x21;
inline constexpr uint8_t kRequestGetDescriptor = 0x06;
inline constexpr uint8_t kHidGetReport = 0x01;
inline constexpr uint8_t kHidSetReport = 0x09;
inline constexpr uint8_t kHidSetIdle = 0x0A;
inline constexpr uint8_t kReportTypeInput = 0x01;
inline constexpr uint8_t kReportTypeOutput = 0x02;
inline constexpr uint8_t kReportTypeFeature = 0x03;

struct ControlAction {
    enum Kind {
        // Halt ep0: the host's request fails (EPIPE).
        Stall,
        // Send `bytes` (already cut to the length asked for).
        Send,
        // Ask the chip for feature report `reportId`, send at most `length`.
        GetFeature,
        // Ask the chip for the data report `reportId` of `dataType` (input
        // or output), send at most `length`. HID requires Get Report of
        // every report a device declares.
        GetData,
        // Take `length` bytes from the host and hand them to the chip.
        SetFeature,
        // The request has no data: acknowledge it.
        Acknowledge,
    };
    Kind kind = Stall;
    uint8_t reportId = 0;
    bridge::report::ReportType dataType = bridge::report::ReportType::Input;
    std::size_t length = 0;
    std::vector<uint8_t> bytes;
};

// `layout` tells which reports the chip declares and at what size: a Get
// of an undeclared report is stalled, and so is a Set of another id or
// length, before its data is taken, as the chip's firmware refuses it. The
// interface has one class descriptor of each type, at index 0: a request
// for another index is stalled.
ControlAction decideControl(const SetupPacket& setup, std::span<const uint8_t> reportDescriptor,
                            const bridge::report::ReportLayout& layout);

// The answer to a Get Feature as it goes on the bus: no longer than asked.
std::vector<uint8_t> cutToRequest(std::vector<uint8_t> answer, std::size_t length);

} // namespace usb
