// The bridge's USB interface as bytes: what the device program writes to
// FunctionFS's ep0 before the gadget binds, and the class descriptor the
// host asks for. Pure code, so that the bytes are checked without a kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usb {

// Interrupt endpoints of the chip: IN first, so that FunctionFS names it
// ep1 and the OUT endpoint ep2.
inline constexpr uint8_t kInEndpointAddress = 0x81;
inline constexpr uint8_t kOutEndpointAddress = 0x02;
inline constexpr const char* kInEndpointFile = "ep1";
inline constexpr const char* kOutEndpointFile = "ep2";
inline constexpr std::size_t kPacketSize = 64;
// The chip is a full-speed device: the host polls each endpoint once a
// 1 ms frame and moves at most one 64-byte packet a poll, as on a cable,
// whatever the controller could do. configfs's name for the speed.
inline constexpr const char* kMaxSpeed = "full-speed";
inline constexpr uint8_t kPollIntervalFrames = 1;
// What a bus-powered bridge declares in its configuration (configfs would
// declare 2 mA).
inline constexpr int kMaxPowerMilliamps = 100;

inline constexpr uint8_t kInterfaceClassHid = 0x03;
inline constexpr uint16_t kHidVersion = 0x0111;
inline constexpr uint8_t kDescriptorTypeHid = 0x21;
inline constexpr uint8_t kDescriptorTypeReport = 0x22;
inline constexpr uint16_t kDeviceVersion = 0x0100;
inline constexpr uint16_t kUsbVersion = 0x0200;

// The gadget's one configuration, as configfs names it.
inline constexpr const char* kConfiguration = "configs/c.1";

// One value the device and configuration descriptors take from configfs:
// `path` is relative to the gadget's directory.
struct ConfigFsAttribute {
    std::string path;
    std::string value;
    friend bool operator==(const ConfigFsAttribute&, const ConfigFsAttribute&) = default;
};

// The device descriptor's ids, versions and speed and the configuration's
// power, in the order they are written (before the gadget is bound).
std::vector<ConfigFsAttribute> gadgetAttributes(uint16_t vendorId, uint16_t productId);

// The HID class descriptor that names a report descriptor of this length.
std::vector<uint8_t> hidDescriptor(std::size_t reportDescriptorLength);

// FunctionFS's descriptor block (version 2): the interface, its HID
// descriptor and both endpoints, for full speed only, as the chip has no
// other.
std::vector<uint8_t> functionFsDescriptors(std::size_t reportDescriptorLength);

// FunctionFS's string block: the interface has no strings of its own (the
// device's strings come from configfs).
std::vector<uint8_t> functionFsStrings();

} // namespace usb
