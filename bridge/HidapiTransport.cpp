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
#include <deque>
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

// What may outlive a close: a writer whose report was still in the kernel,
// with the connection's three handles, until that transfer ends (the
// kernel's USB timeout, 5 s, bounds it). The process waits for them at
// exit, so that no writer runs while the process is torn down.
class LingeringWriters {
public:
    static constexpr std::chrono::seconds kBound{6};

    void started() {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void ended() {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_changed.notify_all();
    }
    // True when none is left within `bound`.
    bool awaitNone(std::chrono::milliseconds bound) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, bound, [this] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Never destroyed: a writer that ends while statics are torn down still
// finds it.
LingeringWriters& lingeringWriters() {
    static LingeringWriters* const writers = [] {
        auto* created = new LingeringWriters;
        std::atexit([] { lingeringWriters().awaitNone(LingeringWriters::kBound); });
        return created;
    }();
    return *writers;
}

// The writer's side of a connection: a handle of its own and the reports
// waiting for it. hid_write blocks for as long as the chip NAKs (up to 5 s),
// so nothing else waits on this handle. A close with no report in the
// kernel joins the writer; one with a report there leaves the writer to
// close every handle once that write has ended (see LingeringWriters).
struct Outbox {
    explicit Outbox(DevicePtr handle) : output(std::move(handle)) {}
    DevicePtr output;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> queue;
    // The connection's other handles, left to close once the write in the
    // kernel has ended.
    std::vector<DevicePtr> closeAfterWrite;
    bool busy = false;
    bool failed = false;
    std::size_t completed = 0;
    bool closing = false;
    // The close left the writer to end by itself.
    bool lingering = false;
};

void runWriter(const std::shared_ptr<Outbox>& box) {
    std::unique_lock lock(box->mutex);
    for (;;) {
        box->changed.wait(lock, [&] { return box->closing || !box->queue.empty(); });
        if (box->closing) {
            if (!box->lingering) {
                return; // the close joins us and closes the handles
            }
            // Closed here, now that no write is in the kernel, and not on
            // whichever thread happens to let go of the outbox last.
            std::vector<DevicePtr> leftovers = std::move(box->closeAfterWrite);
            leftovers.push_back(std::move(box->output));
            lock.unlock();
            leftovers.clear();
            lingeringWriters().ended();
            return;
        }
        const std::vector<uint8_t> report = std::move(box->queue.front());
        box->queue.pop_front();
        box->busy = true;
        lock.unlock();
        const int result = hid_write(box->output.get(), report.data(), report.size());
        lock.lock();
        box->busy = false;
        if (result < 0) {
            // What was queued behind a failed report never goes out: the
            // caller was told of it as handed over, with its fate unknown.
            box->failed = true;
            box->queue.clear();
        } else {
            ++box->completed;
        }
        box->changed.notify_all();
    }
}

// Three hidapi handles on one node, one per kind of traffic. hidraw gives
// every open file a queue of its own, so the reader drains its handle while
// a write may sit in the kernel for up to 5 s on another, and feature
// requests pass on the third meanwhile. hidapi keeps one error string per
// handle and replaces it on every call, so no two calls on one handle may
// overlap.
class HidapiConnection final : public HidConnection {
public:
    HidapiConnection(DevicePtr control, DevicePtr input, DevicePtr output, std::string sysfsEntry)
        : m_control(std::move(control)), m_input(std::move(input)),
          m_sysfsEntry(std::move(sysfsEntry)),
          m_outbox(std::make_shared<Outbox>(std::move(output))),
          m_writer([box = m_outbox] { runWriter(box); }) {}

    ~HidapiConnection() override {
        std::unique_lock lock(m_outbox->mutex);
        m_outbox->closing = true;
        m_outbox->queue.clear();
        // hidraw closes a node under a lock that a write holds for as long
        // as it blocks in the kernel (up to 5 s), over every hidraw node:
        // closed here, these handles would hold the caller, maybe a GUI
        // thread, behind this bridge's own write.
        if (m_outbox->busy) {
            m_outbox->lingering = true;
            m_outbox->closeAfterWrite.push_back(std::move(m_control));
            m_outbox->closeAfterWrite.push_back(std::move(m_input));
            lingeringWriters().started();
            m_outbox->changed.notify_all();
            lock.unlock();
            m_writer.detach();
            return;
        }
        m_outbox->changed.notify_all();
        lock.unlock();
        m_writer.join();
    }

    int sendFeatureReport(std::span<const uint8_t> report) override {
        std::lock_guard lock(m_controlMutex);
        return hid_send_feature_report(m_control.get(), report.data(), report.size());
    }

    int getFeatureReport(std::span<uint8_t> report) override {
        std::lock_guard lock(m_controlMutex);
        return hid_get_feature_report(m_control.get(), report.data(), report.size());
    }

    bool submitOutput(std::span<const uint8_t> report) override {
        std::lock_guard lock(m_outbox->mutex);
        if (m_outbox->failed) {
            return false; // the caller has not seen the failure yet
        }
        m_outbox->queue.emplace_back(report.begin(), report.end());
        m_outbox->changed.notify_all();
        return true;
    }

    OutputProgress outputProgress() override {
        std::lock_guard lock(m_outbox->mutex);
        const OutputProgress progress{m_outbox->queue.size() + (m_outbox->busy ? 1 : 0),
                                      m_outbox->failed, m_outbox->completed};
        m_outbox->failed = false;
        m_outbox->completed = 0;
        return progress;
    }

    int read(std::span<uint8_t> report, int timeoutMs) override {
        // hidapi 0.13 fails a read of a device that hung up without setting
        // errno: a stale EINTR would turn "gone" into "nothing arrived".
        errno = 0;
        const int got = hid_read_timeout(m_input.get(), report.data(), report.size(), timeoutMs);
        // A poll cut short by a signal tells nothing about the device.
        return got < 0 && errno == EINTR ? 0 : got;
    }

    // The kernel removes the node's entry at disconnect, even while the
    // node is open; a /dev node can outlive it in a container.
    bool gone() const override { return access(m_sysfsEntry.c_str(), F_OK) != 0; }

    std::optional<std::string> serialNumber() override {
        wchar_t text[kMaxStringLength] = {};
        std::lock_guard lock(m_controlMutex);
        if (hid_get_serial_number_string(m_control.get(), text, kMaxStringLength) != 0) {
            return std::nullopt;
        }
        text[kMaxStringLength - 1] = L'\0';
        return wideToUtf8(text);
    }

    std::vector<uint8_t> reportDescriptor() override {
        return readDescriptor(m_sysfsEntry + "/device/report_descriptor");
    }

private:
    DevicePtr m_control;
    DevicePtr m_input;
    const std::string m_sysfsEntry;
    std::mutex m_controlMutex;
    const std::shared_ptr<Outbox> m_outbox;
    std::thread m_writer;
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
    DevicePtr output(hid_open_path(path.c_str()));
    if (!output) {
        return {nullptr, whyOpenFailed(path)};
    }
    return {std::make_unique<HidapiConnection>(std::move(control), std::move(input),
                                               std::move(output),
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
