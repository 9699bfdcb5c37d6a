// One HID device made from user space through Linux's /dev/uhid: the
// kernel's hid-core and hidraw serve it as /dev/hidrawN, exactly as they
// serve a USB device, and every request that reaches the device comes back
// here as an event.
#pragma once

#include "served/SetupError.h"

#include <linux/uhid.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace uhid {

inline constexpr const char* kUhidPath = "/dev/uhid";

struct DeviceSetup {
    // The product name hidapi reports for a device without a USB parent.
    std::string name;
    // Unique per device, so that its sysfs node can be found again.
    std::string phys;
    // The serial number.
    std::string uniq;
    uint16_t bus = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint32_t version = 0;
    std::vector<uint8_t> descriptor;
};

class UhidDevice {
public:
    // Opens /dev/uhid and creates the device; the kernel announces it with
    // a UHID_START event once a HID driver has bound to it.
    static std::unique_ptr<UhidDevice> create(const DeviceSetup& setup, served::SetupError* error);
    // Destroys the device: its hidraw node goes, open handles fail.
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // The next event, or nullopt after `timeoutMs` without one or when the
    // device is gone.
    std::optional<uhid_event> readEvent(int timeoutMs);
    // Hands a report to the kernel as if it came in on the interrupt IN
    // endpoint; byte 0 is the report id.
    bool sendInput(std::span<const uint8_t> report);
    bool replyGetReport(uint32_t requestId, uint16_t error, std::span<const uint8_t> report);
    bool replySetReport(uint32_t requestId, uint16_t error);
    // Destroys the device now; the file stays open until the destructor, so
    // that a thread still reading it sees the end rather than a closed file.
    void destroy();

    // The hidraw node the kernel made for the device with this phys, once
    // it has made it.
    static std::optional<std::string> findHidraw(const std::string& phys);

private:
    explicit UhidDevice(int fd) : m_fd(fd) {}
    bool send(const uhid_event& event);

    int m_fd = -1;
    bool m_destroyed = false;
};

} // namespace uhid
