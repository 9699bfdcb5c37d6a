// The bridge's USB interface as bytes: what the device program writes to
// FunctionFS's ep0 before the gadget binds, and the class descriptor the
// host asks for. Pure code, so that the bytes are checked without a kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace usb {

// Interrupt endpoints of the chip: IN first, so that FunctionFS names it
// ep1 and the OUT endpoint ep2.
inline constexpr uint8_t kInEndpointAddress = 0x81;
inline constexpr uint8_t kOutEndpointAddress = 0x02;
inline constexpr const char* kInEndpointFile = "ep1";
inline constexpr const char* kOutEndpointFile = "ep2";
inline constexpr std::size_t kPacketSize = 64;
// One packet a millisecond: 1 frame at full speed, 2^(4-1) microframes at
// high speed.
inline constexpr uint8_t kFullSpeedInterval = 1;
inline constexpr uint8_t kHighSpeedInterval = 4;

inline constexpr uint8_t kInterfaceClassHid = 0x03;
inline constexpr uint16_t kHidVersion = 0x0111;
inline constexpr uint8_t kDescriptorTypeHid = 0x21;
inline constexpr uint8_t kDescriptorTypeReport = 0x22;
inline constexpr uint16_t kDeviceVersion = 0x0100;
inline constexpr uint16_t kUsbVersion = 0x0200;

// The HID class descriptor that names a report descriptor of this length.
std::vector<uint8_t> hidDescriptor(std::size_t reportDescriptorLength);

// FunctionFS's descriptor block (version 2): the interface, its HID
// descriptor and both endpoints, once for full and once for high speed.
std::vector<uint8_t> functionFsDescriptors(std::size_t reportDescriptorLength);

// FunctionFS's string block: the interface has no strings of its own (the
// device's strings come from configfs).
std::vector<uint8_t> functionFsStrings();

} // namespace usb
