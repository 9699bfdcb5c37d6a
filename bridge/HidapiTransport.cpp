#include "bridge/HidapiTransport.h"

#include "bridge/ReportCodec.h"
#include "bridge/Utf8Text.h"

#include <hidapi.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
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

// The kernel caps a report descriptor at this size.
constexpr std::size_t kMaxDescriptorSize = 4096;
// A read waits in slices this long, so that the other calls on the device,
// which wait for the read to let go of it, wait no longer.
constexpr int kReadSliceMs = 5;
constexpr std::chrono::microseconds kYieldToCall{100};

// The name of a node: "hidraw3" of "/dev/hidraw3", after symbolic links.
std::string nodeName(const std::string& path) {
    char resolved[PATH_MAX];
    const std::string real = realpath(path.c_str(), resolved) ? resolved : path;
    const std::size_t slash = real.rfind('/');
    return slash == std::string::npos ? real : real.substr(slash + 1);
}

std::vector<uint8_t> readDescriptor(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes;
    char byte = 0;
    while (bytes.size() < kMaxDescriptorSize && in.get(byte)) {
        bytes.push_back(static_cast<uint8_t>(byte));
    }
    return bytes;
}

class HidapiConnection final : public HidConnection {
public:
    HidapiConnection(DevicePtr device, std::string path, std::string descriptorFile)
        : device_(std::move(device)), path_(std::move(path)),
          descriptorFile_(std::move(descriptorFile)) {}

    // hidapi keeps one error string per device and replaces it on every
    // call, so no two calls on a device may overlap: each takes the lock.
    int sendFeatureReport(std::span<const uint8_t> report) override {
        const Turn turn(*this);
        return hid_send_feature_report(device_.get(), report.data(), report.size());
    }

    int getFeatureReport(std::span<uint8_t> report) override {
        const Turn turn(*this);
        return hid_get_feature_report(device_.get(), report.data(), report.size());
    }

    // hid_write has no timeout of its own: the caller makes sure the chip
    // has room before it writes.
    int write(std::span<const uint8_t> report, int /*timeoutMs*/) override {
        const Turn turn(*this);
        return hid_write(device_.get(), report.data(), report.size());
    }

    int read(std::span<uint8_t> report, int timeoutMs) override {
        int left = timeoutMs;
        for (;;) {
            const int slice = std::min(left, kReadSliceMs);
            int got = 0;
            {
                // Let a waiting call go first, or the reader, back at once,
                // could keep taking the lock before it.
                while (waiting_.load() > 0) {
                    std::this_thread::sleep_for(kYieldToCall);
                }
                std::lock_guard lock(mutex_);
                got = hid_read_timeout(device_.get(), report.data(), report.size(), slice);
            }
            left -= slice;
            if (got != 0 || left <= 0) {
                return got;
            }
        }
    }

    // udev removes the node when the bridge is unplugged.
    bool gone() const override { return access(path_.c_str(), F_OK) != 0; }

    std::vector<uint8_t> reportDescriptor() override { return readDescriptor(descriptorFile_); }

private:
    struct Turn {
        explicit Turn(HidapiConnection& c) : connection(c) {
            ++connection.waiting_;
            connection.mutex_.lock();
            --connection.waiting_;
        }
        ~Turn() { connection.mutex_.unlock(); }
        HidapiConnection& connection;
    };

    DevicePtr device_;
    const std::string path_;
    const std::string descriptorFile_;
    std::mutex mutex_;
    std::atomic<int> waiting_{0};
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

HidapiTransport::HidapiTransport(std::string sysfsRoot) : m_sysfsRoot(std::move(sysfsRoot)) {
    initialised();
}

bool HidapiTransport::isHidrawNode(const std::string& path) const {
    struct stat node {};
    if (stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return false;
    }
    // The kernel's entry for the node name must carry the same numbers: a
    // node of another driver, or one swapped in since the listing, fails.
    std::ifstream dev(m_sysfsRoot + "/" + nodeName(path) + "/dev");
    unsigned listedMajor = 0;
    unsigned listedMinor = 0;
    char colon = 0;
    return static_cast<bool>(dev >> listedMajor >> colon >> listedMinor) && colon == ':' &&
           listedMajor == major(node.st_rdev) && listedMinor == minor(node.st_rdev);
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
    if (!isHidrawNode(path)) {
        // Gone, or not a hidraw node (any more): either way not the bridge
        // that was listed.
        return {nullptr, OpenError::NotFound};
    }
    DevicePtr device(hid_open_path(path.c_str()));
    if (!device) {
        return {nullptr, whyOpenFailed(path)};
    }
    return {std::make_unique<HidapiConnection>(std::move(device), path,
                                               m_sysfsRoot + "/" + nodeName(path) +
                                                   "/device/report_descriptor"),
            OpenError::None};
}

HidLayerVersion HidapiTransport::version() const {
    // The library the process runs with, which may be newer than the headers.
    const hid_api_version* running = hid_version();
    const auto byte = [](int number) { return static_cast<uint8_t>(std::clamp(number, 0, 255)); };
    return {byte(running->major), byte(running->minor), true};
}

} // namespace bridge
