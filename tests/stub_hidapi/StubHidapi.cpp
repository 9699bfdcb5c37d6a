#include "StubHidapi.h"

#include <hidapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>
#include <shared_mutex>
#include <thread>

// hidapi's header leaves this type opaque, so the stub can define it. The path, queue, read flag
// and generation are used under lock(); calls is atomic because it is counted before the lock is
// taken.
struct hid_device_ {
    std::string path;
    // This open file's queue of input reports.
    std::deque<std::vector<uint8_t>> queue;
    // Someone reads this handle; the other handles' queues fill unread.
    bool read = false;
    std::atomic<int> calls{0};
    // Handles of devices before a reset() reach nothing: a write still
    // blocked on one must not land on the next test's device.
    uint64_t generation = 0;
};

namespace stubhid {

namespace {

constexpr std::size_t kFifoSize = 480;
constexpr uint8_t kUartEnable = 0x41;
constexpr uint8_t kUartStatus = 0x42;
constexpr uint8_t kUartConfig = 0x50;
// How often a blocked call looks again.
constexpr std::chrono::microseconds kPollStep{200};
// A control transfer's frames on the bus and the chip's answer; the
// request holds hidraw's lock meanwhile.
constexpr std::chrono::microseconds kControlTime{1000};

Clock::time_point frameAfter(Clock::time_point time) {
    const auto since = time.time_since_epoch();
    return Clock::time_point((since / kReportInterval + 1) * kReportInterval);
}

// Entries for one path stand in order of their due time, which send() ensures and deliverDue()
// relies on when it stops at the first one not yet due.
struct Scheduled {
    Clock::time_point due;
    std::vector<uint8_t> report;
};

struct State {
    std::vector<Device> devices;
    std::map<std::string, std::deque<Scheduled>> scheduled;
    // Handles open now. hid_close() deletes them and reset() leaves them here, so a test may still
    // close a handle after a reset.
    std::set<hid_device*> handles;
    int opens = 0;
    uint64_t dropped = 0;
    uint64_t generation = 0;
};

State& state() {
    static State all;
    return all;
}

// Kept apart from State because OnHandle counts without holding lock().
std::atomic<int>& overlaps() {
    static std::atomic<int> count{0};
    return count;
}

// hidapi converts udev's UTF-8 in the process's locale; where that fails,
// the string is empty.
wchar_t* toWide(const std::string& text) {
    // With no destination mbstowcs just counts the characters, and it returns -1 as a size_t for
    // bytes the locale cannot convert.
    const std::size_t length = std::mbstowcs(nullptr, text.c_str(), 0);
    if (length == static_cast<std::size_t>(-1)) {
        auto* empty = static_cast<wchar_t*>(std::calloc(1, sizeof(wchar_t)));
        return empty;
    }
    // Zeroed memory from calloc supplies the terminator, and hid_free_enumeration() can release it
    // with std::free.
    auto* wide = static_cast<wchar_t*>(std::calloc(length + 1, sizeof(wchar_t)));
    std::mbstowcs(wide, text.c_str(), length + 1);
    return wide;
}

// Hands every report due by `now` to the handles open on `path`, in order.
// Reports are only taken out at reads, which come here first, so doing
// this late gives the same queues as doing it on time.
void deliverDue(const std::string& path, Clock::time_point now) {
    State& all = state();
    auto& pending = all.scheduled[path];
    while (!pending.empty() && pending.front().due <= now) {
        for (hid_device* handle : all.handles) {
            if (handle->path != path) {
                continue;
            }
            // A full queue keeps its old reports and loses the new one. With 70 reports due on an
            // empty queue, 63 stay and 7 are dropped, counted for this handle if it has been read.
            if (handle->queue.size() >= kInputQueue) {
                all.dropped += handle->read ? 1 : 0;
            } else {
                handle->queue.push_back(pending.front().report);
            }
        }
        // The report leaves the schedule even when no handle took it.
        pending.pop_front();
    }
}

// hidraw's minors_rwsem: one lock over every hidraw node on the machine,
// held shared by a write for the whole transfer and by every ioctl, taken
// exclusively by each open and close. Like the kernel's, it lets no new
// shared holder in once an exclusive taker waits. Its calls are named as
// std::shared_lock and std::lock_guard expect.
class MinorsLock {
public:
    void lock_shared() {
        std::unique_lock guard(m_mutex);
        m_changed.wait(
            guard, [this] { return !m_exclusive && m_exclusiveWaiting == 0 && m_passing == 0; });
        ++m_shared;
    }
    void unlock_shared() {
        std::lock_guard guard(m_mutex);
        --m_shared;
        letPassersThrough();
        m_changed.notify_all();
    }
    void lock() {
        std::unique_lock guard(m_mutex);
        ++m_exclusiveWaiting;
        m_changed.wait(guard, [this] { return !m_exclusive && m_shared == 0; });
        --m_exclusiveWaiting;
        m_exclusive = true;
    }
    void unlock() {
        std::lock_guard guard(m_mutex);
        m_exclusive = false;
        letPassersThrough();
        m_changed.notify_all();
    }
    // A plug or an unplug of any HID device, or another program's open or
    // close of any node: the kernel's own thread takes the lock for writing
    // as soon as no holder is left and lets it go at once. Its caller does
    // not wait; every later holder does.
    void passWriter() {
        std::lock_guard guard(m_mutex);
        ++m_passing;
        letPassersThrough();
    }
    int exclusiveWaiting() {
        std::lock_guard guard(m_mutex);
        return m_exclusiveWaiting + m_passing;
    }

private:
    void letPassersThrough() {
        if (m_passing > 0 && !m_exclusive && m_shared == 0) {
            m_passing = 0;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_shared = 0;
    int m_exclusiveWaiting = 0;
    int m_passing = 0;
    bool m_exclusive = false;
};

// Never destroyed: a writer thread still blocked at exit holds it.
MinorsLock& minorsLock() {
    static MinorsLock* const instance = new MinorsLock;
    return *instance;
}

// Counts a call on a handle that another call is still on.
class OnHandle {
public:
    explicit OnHandle(hid_device* handle) : m_handle(handle) {
        // fetch_add returns the count before this call, so anything above 0 means another call is
        // still on the handle.
        if (m_handle->calls.fetch_add(1) > 0) {
            ++overlaps();
        }
    }
    ~OnHandle() { --m_handle->calls; }
    OnHandle(const OnHandle&) = delete;
    OnHandle& operator=(const OnHandle&) = delete;

private:
    hid_device* m_handle;
};

} // namespace

std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

// The pointer leads into a vector that addDevice() may move, so it holds no longer than the lock
// does.
Device* find(const std::string& path) {
    auto& all = state().devices;
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const Device& d) { return d.path == path; });
    return it == all.end() ? nullptr : &*it;
}

Device* findFor(const hid_device* handle) {
    return handle->generation == state().generation ? find(handle->path) : nullptr;
}

void addDevice(Device device) {
    std::lock_guard guard(lock());
    state().devices.push_back(std::move(device));
}

void reset() {
    std::lock_guard guard(lock());
    State& all = state();
    all.devices.clear();
    all.scheduled.clear();
    all.opens = 0;
    all.dropped = 0;
    // Makes findFor() return null for older handles even if the next test adds a device with the
    // same path; a write still waiting on one then fails at its next look.
    ++all.generation;
    overlaps() = 0;
}

int openCalls() {
    std::lock_guard guard(lock());
    return state().opens;
}

void send(const std::string& path, const std::vector<std::vector<uint8_t>>& reports) {
    std::lock_guard guard(lock());
    auto& pending = state().scheduled[path];
    Clock::time_point due = Clock::now();
    if (!pending.empty()) {
        // Goes on one interval after the last report still waiting. Three reports sent at time T
        // are due at T, T+1 and T+2 ms, and a second call made at once starts at T+3.
        due = std::max(due, pending.back().due + kReportInterval);
    }
    for (const auto& report : reports) {
        pending.push_back({due, report});
        due += kReportInterval;
    }
}

uint64_t droppedReports() {
    std::lock_guard guard(lock());
    return state().dropped;
}

int overlappingCalls() {
    return overlaps();
}

int openHandles() {
    std::lock_guard guard(lock());
    return static_cast<int>(state().handles.size());
}

int exclusiveTakersWaiting() {
    return minorsLock().exclusiveWaiting();
}

void setGone(const std::string& path, bool gone) {
    {
        std::lock_guard guard(lock());
        if (Device* d = find(path)) {
            d->gone = gone;
        }
    }
    minorsLock().passWriter();
}

void foreignOpen() {
    minorsLock().passWriter();
}

} // namespace stubhid

using stubhid::Clock;
using stubhid::Device;

extern "C" {

int hid_init(void) {
    return 0;
}

int hid_exit(void) {
    return 0;
}

const struct hid_api_version* hid_version(void) {
    static const hid_api_version running{0, 13, 1};
    return &running;
}

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    std::lock_guard guard(stubhid::lock());
    hid_device_info* head = nullptr;
    // Points at the link to fill next, which keeps the devices' order and needs no special case
    // for the first entry.
    hid_device_info** tail = &head;
    for (const Device& d : stubhid::state().devices) {
        // An id of 0 in the request matches every device, as in hidapi.
        if (d.gone || (vendor_id != 0 && d.vendorId != vendor_id) ||
            (product_id != 0 && d.productId != product_id)) {
            continue;
        }
        for (int listing = 0; listing < d.listings; ++listing) {
            auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
            info->path = strdup(d.path.c_str());
            info->vendor_id = d.vendorId;
            info->product_id = d.productId;
            info->serial_number = stubhid::toWide(d.serialNumber);
            info->manufacturer_string = stubhid::toWide(d.manufacturer);
            info->product_string = stubhid::toWide(d.product);
            info->usage = static_cast<unsigned short>(listing + 1);
            *tail = info;
            tail = &info->next;
        }
    }
    return head;
}

void hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        // The link has to be read before its node is freed.
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device* hid_open_path(const char* path) {
    hid_device* handle = nullptr;
    {
        const std::lock_guard opening(stubhid::minorsLock());
        std::lock_guard guard(stubhid::lock());
        ++stubhid::state().opens;
        const Device* d = stubhid::find(path);
        if (!d || d->gone) {
            return nullptr;
        }
        // Reports sent before this open never reach this handle.
        stubhid::deliverDue(path, Clock::now());
        handle = new hid_device_;
        handle->path = path;
        handle->generation = stubhid::state().generation;
        stubhid::state().handles.insert(handle);
    }
    // hidapi then asks the node for its descriptor size, an ioctl.
    const std::shared_lock ioctl(stubhid::minorsLock());
    return handle;
}

void hid_close(hid_device* dev) {
    if (!dev) {
        return;
    }
    {
        stubhid::OnHandle on(dev);
        const std::lock_guard releasing(stubhid::minorsLock());
        std::lock_guard guard(stubhid::lock());
        stubhid::state().handles.erase(dev);
    }
    delete dev;
}

int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    const stubhid::OnHandle on(dev);
    std::lock_guard guard(stubhid::lock());
    const Device* d = stubhid::findFor(dev);
    // A length of 0 must stop here, since maxlen - 1 below would wrap round.
    if (!d || d->gone || maxlen == 0) {
        return -1;
    }
    wchar_t* wide = stubhid::toWide(d->serialNumber);
    std::wcsncpy(string, wide, maxlen);
    // wcsncpy writes no terminator when the text fills the buffer: with room for 4, "0001234"
    // becomes "000".
    string[maxlen - 1] = L'\0';
    std::free(wide);
    return 0;
}

int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
    const stubhid::OnHandle on(dev);
    const std::shared_lock ioctl(stubhid::minorsLock());
    std::this_thread::sleep_for(stubhid::kControlTime);
    std::lock_guard guard(stubhid::lock());
    Device* d = stubhid::findFor(dev);
    if (!d || d->gone || length == 0) {
        return -1;
    }
    d->featureSets.emplace_back(data, data + length);
    const auto declared = d->featureLengths.find(data[0]);
    // The chip stalls a Set of another length than it declares.
    if (declared == d->featureLengths.end() || length != declared->second + 1) {
        return -1;
    }
    if (data[0] == stubhid::kUartEnable) {
        d->uartEnabled = data[1] != 0;
    } else if (data[0] == stubhid::kUartConfig) {
        d->uartConfig.assign(data, data + length);
    }
    return static_cast<int>(length);
}

int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    const stubhid::OnHandle on(dev);
    const std::shared_lock ioctl(stubhid::minorsLock());
    std::this_thread::sleep_for(stubhid::kControlTime);
    std::lock_guard guard(stubhid::lock());
    Device* d = stubhid::findFor(dev);
    if (!d || d->gone || length == 0) {
        return -1;
    }
    ++d->featureGets;
    const auto declared = d->featureLengths.find(data[0]);
    if (declared == d->featureLengths.end()) {
        return -1;
    }
    std::vector<uint8_t> answer(declared->second + 1, 0);
    answer[0] = data[0];
    if (data[0] == stubhid::kUartEnable) {
        answer[1] = d->uartEnabled ? 1 : 0;
    } else if (data[0] == stubhid::kUartStatus) {
        answer[1] = static_cast<uint8_t>(d->txWaiting & 0xFF);
        answer[2] = static_cast<uint8_t>(d->txWaiting >> 8);
    } else if (data[0] == stubhid::kUartConfig && d->uartConfig.size() == answer.size()) {
        answer = d->uartConfig;
    }
    const std::size_t sent = std::min(answer.size(), length);
    std::memcpy(data, answer.data(), sent);
    return static_cast<int>(sent);
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    const stubhid::OnHandle on(dev);
    const std::shared_lock transfer(stubhid::minorsLock());
    const Clock::time_point handed = Clock::now();
    const Clock::time_point giveUp = handed + stubhid::kUsbWriteTimeout;
    for (;;) {
        Clock::time_point frame;
        {
            std::lock_guard guard(stubhid::lock());
            Device* d = stubhid::findFor(dev);
            if (!d || d->gone || length == 0) {
                return -1;
            }
            // The endpoint carries one transaction a frame: the report goes
            // in the frame under way if the endpoint has had none in it,
            // else in the first free one, and is taken or NAKed as that
            // frame ends.
            frame = std::max(d->outputFrameFreeAt, stubhid::frameAfter(handed));
            if (frame > giveUp) {
                frame = giveUp;
            } else {
                d->outputFrameFreeAt = frame + stubhid::kReportInterval;
            }
        }
        std::this_thread::sleep_until(frame);
        std::lock_guard guard(stubhid::lock());
        Device* d = stubhid::findFor(dev);
        if (!d || d->gone) {
            return -1;
        }
        const bool room = d->txWaiting + std::size_t{data[0]} <= stubhid::kFifoSize;
        if (frame < giveUp && room && frame >= d->refuseWritesUntil) {
            d->writes.emplace_back(data, data + length);
            d->writtenAt.push_back(frame);
            return static_cast<int>(length);
        }
        if (frame >= giveUp) {
            ++d->blockedWrites;
            return -1;
        }
    }
}

// Waits until a report is there or the time is up. With 0 milliseconds it looks once, and a
// negative value waits without limit.
int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    const stubhid::OnHandle on(dev);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        bool interrupted = false;
        {
            std::lock_guard guard(stubhid::lock());
            const Device* d = stubhid::findFor(dev);
            if (!d || d->gone) {
                return -1;
            }
            const Clock::time_point now = Clock::now();
            if (now < d->interruptReadsUntil) {
                interrupted = true;
            }
            // Set before the delivery below, so that reports lost in the very first read already
            // count as dropped.
            dev->read = true;
            // An interrupted read leaves due reports in the schedule for a later one.
            if (!interrupted) {
                stubhid::deliverDue(dev->path, now);
            }
            if (!interrupted && !dev->queue.empty()) {
                const std::vector<uint8_t> next = std::move(dev->queue.front());
                dev->queue.pop_front();
                // A report longer than the buffer is cut, and its rest is gone with the queue
                // entry.
                const std::size_t copied = std::min(next.size(), length);
                std::memcpy(data, next.data(), copied);
                return static_cast<int>(copied);
            }
            // Tested after the queue, so a report that is already due wins over the timeout.
            if (!interrupted && milliseconds >= 0 && now >= deadline) {
                return 0;
            }
        }
        std::this_thread::sleep_for(stubhid::kPollStep);
        // errno is set last, after the sleep and the unlocking, so neither can overwrite it before
        // the caller reads it.
        if (interrupted) {
            // A signal cut the poll short.
            errno = EINTR;
            return -1;
        }
    }
}

} // extern "C"
