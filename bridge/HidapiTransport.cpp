#include "bridge/HidapiTransport.h"

#include "bridge/ReportCodec.h"
#include "bridge/Utf8Text.h"

#include <hidapi.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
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
// hidapi 0.13 hands strings over in buffers of this many wide characters.
constexpr std::size_t kMaxStringLength = 256;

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

// Two hidapi handles on one node. hidraw gives every open file a queue of
// its own, so the reader drains its handle while a write may sit in the
// kernel for up to 5 s on the other. hidapi keeps one error string per
// handle and replaces it on every call, so no two calls on one handle may
// overlap.
class HidapiConnection final : public HidConnection {
public:
    HidapiConnection(DevicePtr control, DevicePtr input, std::string sysfsEntry)
        : control_(std::move(control)), input_(std::move(input)),
          sysfsEntry_(std::move(sysfsEntry)), writer_([this] { runWriter(); }) {}

    ~HidapiConnection() override {
        {
            std::lock_guard lock(writeMutex_);
            stopping_ = true;
        }
        writeChanged_.notify_all();
        // A write still in the kernel ends within its USB timeout.
        writer_.join();
    }

    int sendFeatureReport(std::span<const uint8_t> report) override {
        std::lock_guard lock(controlMutex_);
        return hid_send_feature_report(control_.get(), report.data(), report.size());
    }

    int getFeatureReport(std::span<uint8_t> report) override {
        std::lock_guard lock(controlMutex_);
        return hid_get_feature_report(control_.get(), report.data(), report.size());
    }

    // hid_write has no timeout: it runs on a thread of its own, and the
    // caller waits for it only as long as it was told.
    int write(std::span<const uint8_t> report, int timeoutMs) override {
        std::unique_lock lock(writeMutex_);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        if (!writeChanged_.wait_until(lock, deadline, [this] { return !outgoing_ && !busy_; })) {
            return 0;
        }
        outgoing_.emplace(report.begin(), report.end());
        const uint64_t ticket = ++submitted_;
        writeChanged_.notify_all();
        if (!writeChanged_.wait_until(lock, deadline, [&] { return completed_ >= ticket; })) {
            return 0;
        }
        return lastResult_;
    }

    int read(std::span<uint8_t> report, int timeoutMs) override {
        const int got = hid_read_timeout(input_.get(), report.data(), report.size(), timeoutMs);
        // A poll cut short by a signal tells nothing about the device.
        return got < 0 && errno == EINTR ? 0 : got;
    }

    // The kernel removes the node's entry at disconnect, even while the
    // node is open; a /dev node can outlive it in a container.
    bool gone() const override { return access(sysfsEntry_.c_str(), F_OK) != 0; }

    std::optional<std::string> serialNumber() override {
        wchar_t text[kMaxStringLength] = {};
        std::lock_guard lock(controlMutex_);
        if (hid_get_serial_number_string(control_.get(), text, kMaxStringLength) != 0) {
            return std::nullopt;
        }
        text[kMaxStringLength - 1] = L'\0';
        return wideToUtf8(text);
    }

    std::vector<uint8_t> reportDescriptor() override {
        return readDescriptor(sysfsEntry_ + "/device/report_descriptor");
    }

private:
    void runWriter() {
        std::unique_lock lock(writeMutex_);
        for (;;) {
            writeChanged_.wait(lock, [this] { return stopping_ || outgoing_; });
            if (!outgoing_) {
                return;
            }
            const std::vector<uint8_t> report = std::move(*outgoing_);
            outgoing_.reset();
            busy_ = true;
            lock.unlock();
            int result = -1;
            {
                std::lock_guard control(controlMutex_);
                result = hid_write(control_.get(), report.data(), report.size());
            }
            lock.lock();
            busy_ = false;
            lastResult_ = result;
            ++completed_;
            writeChanged_.notify_all();
        }
    }

    const DevicePtr control_;
    const DevicePtr input_;
    const std::string sysfsEntry_;
    std::mutex controlMutex_;

    std::mutex writeMutex_;
    std::condition_variable writeChanged_;
    std::optional<std::vector<uint8_t>> outgoing_;
    bool busy_ = false;
    bool stopping_ = false;
    uint64_t submitted_ = 0;
    uint64_t completed_ = 0;
    int lastResult_ = -1;
    std::thread writer_;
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
    DevicePtr control(hid_open_path(path.c_str()));
    if (!control) {
        return {nullptr, whyOpenFailed(path)};
    }
    DevicePtr input(hid_open_path(path.c_str()));
    if (!input) {
        return {nullptr, whyOpenFailed(path)};
    }
    return {std::make_unique<HidapiConnection>(std::move(control), std::move(input),
                                               m_sysfsRoot + "/" + nodeName(path)),
            OpenError::None};
}

HidLayerVersion HidapiTransport::version() const {
    // The library the process runs with, which may be newer than the headers.
    const hid_api_version* running = hid_version();
    const auto byte = [](int number) { return static_cast<uint8_t>(std::clamp(number, 0, 255)); };
    return {byte(running->major), byte(running->minor), true};
}

} // namespace bridge
