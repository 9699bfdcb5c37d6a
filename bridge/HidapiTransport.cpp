#include "bridge/HidapiTransport.h"

#include "bridge/ReportCodec.h"
#include "bridge/Utf8Text.h"

#include <hidapi.h>

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace bridge {

namespace {

struct DeviceCloser {
    void operator()(hid_device* device) const { hid_close(device); }
};
using DevicePtr = std::unique_ptr<hid_device, DeviceCloser>;

struct EnumerationFreer {
    void operator()(hid_device_info* list) const { hid_free_enumeration(list); }
};
using EnumerationPtr = std::unique_ptr<hid_device_info, EnumerationFreer>;

std::string narrow(const wchar_t* text) {
    return text ? wideToUtf8(text) : std::string{};
}

class HidapiConnection final : public HidConnection {
public:
    HidapiConnection(DevicePtr device, std::string path)
        : device_(std::move(device)), path_(std::move(path)) {}

    int sendFeatureReport(std::span<const uint8_t> report) override {
        return hid_send_feature_report(device_.get(), report.data(), report.size());
    }

    int getFeatureReport(std::span<uint8_t> report) override {
        return hid_get_feature_report(device_.get(), report.data(), report.size());
    }

    // hidapi has no write timeout: hid_write blocks until the report is out.
    int write(std::span<const uint8_t> report, int /*timeoutMs*/) override {
        return hid_write(device_.get(), report.data(), report.size());
    }

    int read(std::span<uint8_t> report, int timeoutMs) override {
        return hid_read_timeout(device_.get(), report.data(), report.size(), timeoutMs);
    }

    // udev removes the node when the bridge is unplugged.
    bool gone() const override { return access(path_.c_str(), F_OK) != 0; }

private:
    DevicePtr device_;
    std::string path_;
};

// hid_open_path does not say why it failed, so ask the file system.
OpenError whyOpenFailed(const std::string& path) {
    if (access(path.c_str(), F_OK) != 0) {
        return OpenError::NotFound;
    }
    if (access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
        return OpenError::AccessDenied;
    }
    return OpenError::Failed;
}

bool initialised() {
    static const bool ok = hid_init() == 0;
    return ok;
}

} // namespace

HidapiTransport::HidapiTransport() {
    initialised();
}

std::vector<HidDeviceInfo> HidapiTransport::enumerate() {
    std::vector<HidDeviceInfo> devices;
    if (!initialised()) {
        return devices;
    }
    const EnumerationPtr list(hid_enumerate(report::kVendorId, 0));
    for (const hid_device_info* info = list.get(); info; info = info->next) {
        if (!info->path || !report::isBridge(info->vendor_id, info->product_id)) {
            continue;
        }
        devices.push_back({info->path, info->vendor_id, info->product_id,
                           narrow(info->serial_number), narrow(info->manufacturer_string),
                           narrow(info->product_string)});
    }
    return devices;
}

OpenResult HidapiTransport::open(const std::string& path) {
    if (!initialised()) {
        return {nullptr, OpenError::Failed};
    }
    DevicePtr device(hid_open_path(path.c_str()));
    if (!device) {
        return {nullptr, whyOpenFailed(path)};
    }
    return {std::make_unique<HidapiConnection>(std::move(device), path), OpenError::None};
}

HidLayerVersion HidapiTransport::version() const {
    return {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, true};
}

} // namespace bridge
