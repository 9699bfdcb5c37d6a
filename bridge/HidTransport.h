// The last hop of the bridge library: how HID reports reach a bridge.
// The library speaks the report protocol; a transport only moves reports.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bridge {

struct HidDeviceInfo {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    // UTF-8, as the program's narrow strings are on Linux.
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
};

struct HidLayerVersion {
    uint8_t major = 0;
    uint8_t minor = 0;
    bool release = true;
};

// One open bridge. Buffers use hidapi's layout: byte 0 is the report id.
// Every call returns the number of bytes moved, or -1 when the device failed
// (removed, I/O error); read and write return 0 when nothing moved within
// their timeout.
class HidConnection {
public:
    virtual ~HidConnection() = default;
    virtual int sendFeatureReport(std::span<const uint8_t> report) = 0;
    virtual int getFeatureReport(std::span<uint8_t> report) = 0;
    virtual int write(std::span<const uint8_t> report, int timeoutMs) = 0;
    virtual int read(std::span<uint8_t> report, int timeoutMs) = 0;
    // True once the device has left the bus, so that a failure can be told
    // apart from a device that is no longer there to answer.
    virtual bool gone() const { return false; }
};

enum class OpenError { None, NotFound, AccessDenied, Failed };

struct OpenResult {
    std::unique_ptr<HidConnection> connection;
    OpenError error = OpenError::None;
};

class HidTransport {
public:
    virtual ~HidTransport() = default;
    // Only bridges: devices with the vendor id and one of the product ids
    // that the library accepts.
    virtual std::vector<HidDeviceInfo> enumerate() = 0;
    virtual OpenResult open(const std::string& path) = 0;
    virtual HidLayerVersion version() const = 0;
};

// Selects the transport that the HidUart_ functions use from now on. The
// caller keeps it alive while the library may use it; nullptr returns to
// the hidapi transport. Handles opened through the previous transport stay
// valid and keep their own connection.
void SetHidTransport(HidTransport* transport);

} // namespace bridge
