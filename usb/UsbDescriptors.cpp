#include "usb/UsbDescriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cstdio>

namespace usb {

namespace {

constexpr uint8_t kInterfaceLength = 9;
constexpr uint8_t kHidLength = 9;
constexpr uint8_t kEndpointLength = 7;
// Interface, HID, IN, OUT.
constexpr uint32_t kDescriptorCount = 4;

void putLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xff));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Low half first: 0x12345678 becomes 78 56 34 12.
void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    putLe16(out, static_cast<uint16_t>(value & 0xffff));
    putLe16(out, static_cast<uint16_t>(value >> 16));
}

void putInterface(std::vector<uint8_t>& out, std::size_t reportDescriptorLength) {
    out.insert(out.end(),
               {kInterfaceLength, USB_DT_INTERFACE, 0, 0, 2, kInterfaceClassHid, 0, 0, 0});
    const std::vector<uint8_t> hid = hidDescriptor(reportDescriptorLength);
    out.insert(out.end(), hid.begin(), hid.end());
    for (const uint8_t address : {kInEndpointAddress, kOutEndpointAddress}) {
        out.insert(out.end(), {kEndpointLength, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_INT});
        putLe16(out, static_cast<uint16_t>(kPacketSize));
        out.push_back(kPollIntervalFrames);
    }
}

} // namespace

std::vector<ConfigFsAttribute> gadgetAttributes(uint16_t vendorId, uint16_t productId) {
    const auto hex16 = [](uint16_t value) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04x", value);
        return std::string(hex);
    };
    return {
        {"idVendor", hex16(vendorId)},
        {"idProduct", hex16(productId)},
        {"bcdDevice", hex16(kDeviceVersion)},
        {"bcdUSB", hex16(kUsbVersion)},
        {"max_speed", kMaxSpeed},
        {std::string(kConfiguration) + "/MaxPower", std::to_string(kMaxPowerMilliamps)},
    };
}

std::vector<uint8_t> hidDescriptor(std::size_t reportDescriptorLength) {
    std::vector<uint8_t> out{kHidLength, kDescriptorTypeHid};
    putLe16(out, kHidVersion);
    out.push_back(0); // no country
    out.push_back(1); // one class descriptor follows: the report descriptor
    out.push_back(kDescriptorTypeReport);
    putLe16(out, static_cast<uint16_t>(reportDescriptorLength));
    return out;
}

std::vector<uint8_t> functionFsDescriptors(std::size_t reportDescriptorLength) {
    std::vector<uint8_t> out;
    putLe32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    putLe32(out, 0); // the length, filled in below
    putLe32(out, FUNCTIONFS_HAS_FS_DESC);
    putLe32(out, kDescriptorCount);
    putInterface(out, reportDescriptorLength);
    std::vector<uint8_t> length;
    putLe32(length, static_cast<uint32_t>(out.size()));
    std::copy(length.begin(), length.end(), out.begin() + 4);
    return out;
}

std::vector<uint8_t> functionFsStrings() {
    std::vector<uint8_t> out;
    putLe32(out, FUNCTIONFS_STRINGS_MAGIC);
    // Four 32-bit fields; adding strings would have to raise it.
    putLe32(out, 16); // the length of this header, which is all there is
    putLe32(out, 0);  // strings
    putLe32(out, 0);  // languages
    return out;
}

} // namespace usb
