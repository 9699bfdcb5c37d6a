#include "bridge/HidUart.h"

#include "bridge/HidTransport.h"
#include "bridge/HidapiTransport.h"
#include "bridge/ReportCodec.h"
#include "bridge/ReportDescriptor.h"
#include "bridge/TxFifoCount.h"
#include "bridge/Utf8Text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace bridge;
using Duration = HidClock::Duration;
using std::chrono::milliseconds;

constexpr uint8_t kLibraryVersionMajor = 1;
constexpr uint8_t kLibraryVersionMinor = 0;
#ifdef NDEBUG
constexpr int32_t kLibraryRelease = 1;
#else
constexpr int32_t kLibraryRelease = 0;
#endif

constexpr uint32_t kDefaultReadTimeoutMs = 1000;
constexpr uint32_t kDefaultWriteTimeoutMs = 1000;

// One write waits at most its write timeout in all, whatever its length; the
// bound keeps a wild count from being taken as a request.
constexpr uint32_t kMaxWriteLength = 4096;
// A read only waits its timeout once; the bound only stops a wild count (a
// negative number passed as unsigned, say) from being taken as a request.
constexpr uint32_t kMaxReadLength = 32768;

// The HID device interface class.
constexpr HidUartGuid kHidInterfaceGuid = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
static_assert(sizeof(HidUartGuid) == 16);

// What the reader of a handle has taken from the bridge. hidraw keeps only 64
// input reports per open file, and a bridge sends one a millisecond while
// data comes, so the program's own pauses (500 ms after connecting, 250 ms
// per command, a message box) would lose data without a reader of our own.
// 256 KiB hold 2.6 s at the chip's top rate of 1,000,000 baud and 22 s at
// 115200 baud: longer than any pause of the program, small for a desktop.
constexpr std::size_t kReceiveBufferBytes = 256 * 1024;
// How long one read of the reader waits; bounds how long a close waits for
// the reader to stop.
constexpr int kReaderWaitMs = 50;
// How long the reader rests after it emptied the input queue. hidraw keeps
// 63 reports, 63 ms at one a millisecond: resting 10 ms leaves a wide margin
// and saves a wake-up per report.
constexpr milliseconds kReaderRest{10};
// A failed read (a bridge gone, an I/O error) fails again at once: the
// reader pauses before it tries again instead of spinning.
constexpr milliseconds kReaderRetry{20};
// How often a close that lets the chip's TX FIFO run empty asks again: 480
// bytes take 42 ms on the line at 115200 baud.
constexpr milliseconds kTxDrainPoll{5};
// What a close waits beyond the line time of what the TX FIFO holds: the
// chip's own report interval and a control transfer or two.
constexpr milliseconds kTxDrainMargin{20};
// A report the FIFO count vouched for goes through within a few report
// intervals. One still in the kernel after this is NAKed by the chip: no
// further report is handed over behind it, so that at most one write at a
// time holds the kernel (and its lock shared by every hidraw device).
constexpr milliseconds kOutputGrace{20};
// How often a write looks for the kernel's verdict on its reports.
constexpr milliseconds kVerdictPoll{1};

struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<uint8_t> bytes;
    // The last read of the reader failed; cleared by one that succeeds.
    std::atomic<bool> failed = false;
    uint32_t overflowBytes = 0;
    uint32_t chipOverruns = 0;
    // Callers waiting in HidUart_Read: the reader does not rest meanwhile.
    int waitingCallers = 0;
};

struct OpenBridge {
    // Serialises the calls on one handle; each runs its report exchange whole.
    // The reader never takes it.
    std::mutex mutex;
    // Null once closed: a call that found the bridge just before Close took
    // it out of the registry then sees a closed handle.
    std::unique_ptr<HidConnection> connection;
    const HidDeviceInfo info;
    const report::ReportLayout layout;
    uint32_t readTimeoutMs = kDefaultReadTimeoutMs;
    uint32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    // What may wait in the chip's TX FIFO. A report goes to the kernel only
    // when the count vouches for its room: one the chip cannot take would
    // block in the kernel for 5 s, holding the lock that every hidraw device
    // shares, and go out whenever the chip takes it.
    TxFifoCount txCount;
    // When the last report was handed to the kernel.
    Duration lastHandOverAt{0};
    Received received;
    std::atomic<bool> stopping{false};
    std::thread reader;

    OpenBridge(std::unique_ptr<HidConnection> c, HidDeviceInfo i, report::ReportLayout l)
        : connection(std::move(c)), info(std::move(i)), layout(std::move(l)) {}
    ~OpenBridge() { stopReader(); }
    OpenBridge(const OpenBridge&) = delete;
    OpenBridge& operator=(const OpenBridge&) = delete;

    void startReader() {
        connection->readerStarted();
        reader = std::thread([this] { runReader(); });
    }

    void stopReader() {
        {
            std::lock_guard lock(received.mutex);
            stopping = true;
        }
        received.changed.notify_all();
        if (reader.joinable()) {
            reader.join();
        }
    }

    // The declared length of a report, id included.
    std::size_t declaredLength(report::ReportType type, uint8_t id) const {
        const auto& reports = layout.of(type);
        const auto it = reports.find(id);
        return it == reports.end() ? 0 : it->second + 1;
    }

private:
    // Only reports 0x01 to 0x3F carry UART data, and only those the device
    // declares; the kernel passes on any input report the descriptor has.
    bool isDataReport(uint8_t id) const {
        return id >= report::kFirstDataReport && id <= report::kLastDataReport &&
               declaredLength(report::ReportType::Input, id) > 0;
    }

    void runReader() {
        std::array<uint8_t, report::kInputReportSize> input{};
        // Reports come in bursts: after one, the queue is read without
        // waiting until it is empty, then the reader rests.
        bool inBurst = false;
        while (!stopping) {
            const int length = connection->read(input, inBurst ? 0 : kReaderWaitMs);
            if (length == 0) {
                if (received.failed) {
                    // A read that ends in its timeout found the device well.
                    std::lock_guard lock(received.mutex);
                    received.failed = false;
                }
                if (inBurst) {
                    std::unique_lock lock(received.mutex);
                    received.changed.wait_for(lock, kReaderRest, [this] {
                        return stopping.load() || received.waitingCallers > 0;
                    });
                }
                inBurst = false;
                continue;
            }
            inBurst = length > 0;
            std::unique_lock lock(received.mutex);
            if (length < 0) {
                received.failed = true;
                received.changed.notify_all();
                received.changed.wait_for(lock, kReaderRetry, [this] { return stopping.load(); });
                continue;
            }
            received.failed = false;
            if (!isDataReport(input[0])) {
                continue;
            }
            const auto data = report::decodeDataReport(
                std::span(input).first(std::min<std::size_t>(length, input.size())));
            const std::size_t room = kReceiveBufferBytes - received.bytes.size();
            const std::size_t kept = std::min(room, data.size());
            received.bytes.insert(received.bytes.end(), data.begin(), data.begin() + kept);
            if (kept < data.size()) {
                const uint64_t lost = uint64_t{received.overflowBytes} + (data.size() - kept);
                received.overflowBytes =
                    static_cast<uint32_t>(std::min<uint64_t>(lost, UINT32_MAX));
            }
            received.changed.notify_all();
        }
    }
};

// The latest listing of the calling thread. Indices name entries of the
// listing that the same thread made, so that a listing on another thread
// (a parallel batch, a hot-plug refresh) never changes what an index means.
struct Listing {
    // The transport selection the listing was made under.
    uint64_t selection = 0;
    std::vector<HidDeviceInfo> devices;

    std::optional<HidDeviceInfo> at(uint32_t index, uint16_t vid, uint16_t pid) const {
        for (const HidDeviceInfo& info : devices) {
            if ((vid == 0 || info.vendorId == vid) && (pid == 0 || info.productId == pid)) {
                if (index == 0) {
                    return info;
                }
                --index;
            }
        }
        return std::nullopt;
    }
};

thread_local Listing t_listing;

struct Library {
    // Guards everything below, and is never held across an exchange with a
    // device: a bridge slow to answer must not stall calls on the others.
    // Report exchanges on an open bridge run under that bridge's own mutex.
    std::mutex mutex;
    HidTransport* selected = nullptr;
    std::unique_ptr<HidapiTransport> hidapi;
    // Counts the transport selections; a listing of an earlier one is void.
    uint64_t selection = 1;
    // Handle values are a counter, never an address, so a closed handle's
    // value can never come back to name another bridge.
    uintptr_t lastHandle = 0;
    std::map<uintptr_t, std::shared_ptr<OpenBridge>> open;

    HidTransport& transport() {
        if (selected) {
            return *selected;
        }
        if (!hidapi) {
            hidapi = std::make_unique<HidapiTransport>();
        }
        return *hidapi;
    }

    // The calling thread's listing entry, if it was made under the current
    // transport.
    std::optional<HidDeviceInfo> listed(uint32_t index, uint16_t vid, uint16_t pid) {
        std::lock_guard lock(mutex);
        return t_listing.selection == selection ? t_listing.at(index, vid, pid) : std::nullopt;
    }

    std::shared_ptr<OpenBridge> find(HID_UART_DEVICE device) {
        std::lock_guard lock(mutex);
        const auto it = open.find(reinterpret_cast<uintptr_t>(device));
        return it == open.end() ? nullptr : it->second;
    }
};

// Never destroyed: a call made while static objects are torn down at exit
// must still find a live registry.
Library& library() {
    static Library* const instance = new Library;
    return *instance;
}

// No exception may cross the C boundary.
template <typename F> HID_UART_STATUS guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return HID_UART_UNKNOWN_ERROR;
    }
}

// Runs `body` on the open bridge behind `device`, holding its mutex.
template <typename F> HID_UART_STATUS withBridge(HID_UART_DEVICE device, F&& body) {
    return guarded([&]() -> HID_UART_STATUS {
        const std::shared_ptr<OpenBridge> bridge = library().find(device);
        if (!bridge) {
            return HID_UART_INVALID_HANDLE;
        }
        std::lock_guard lock(bridge->mutex);
        if (!bridge->connection) {
            return HID_UART_INVALID_HANDLE;
        }
        return body(*bridge);
    });
}

// Sent at the length the descriptor declares: firmware may stall on, or
// ignore, any other.
bool setFeature(OpenBridge& bridge, std::vector<uint8_t> report) {
    const std::size_t length = bridge.declaredLength(report::ReportType::Feature, report[0]);
    return bridge.connection->sendFeatureReport(report::padded(std::move(report), length)) > 0;
}

std::optional<std::vector<uint8_t>> getFeature(HidConnection& connection, uint8_t id) {
    std::vector<uint8_t> report(report::kFeatureReportSize, 0);
    report[0] = id;
    const int got = connection.getFeatureReport(report);
    if (got <= 0) {
        return std::nullopt;
    }
    report.resize(std::min(static_cast<std::size_t>(got), report.size()));
    return report;
}

// Report 0x42, with the chip's overrun flag counted: reading the report
// clears the flag, so every read of it must count it.
std::optional<report::UartStatus> uartStatus(OpenBridge& bridge) {
    const auto report = getFeature(*bridge.connection, report::kUartStatus);
    const auto status = report ? report::decodeUartStatus(*report) : std::nullopt;
    if (status && (status->errors & report::kStatusOverrun)) {
        std::lock_guard lock(bridge.received.mutex);
        if (bridge.received.chipOverruns < UINT32_MAX) {
            ++bridge.received.chipOverruns;
        }
    }
    return status;
}

// Asks the chip how full its TX FIFO is, and settles the count with it.
bool askTxFifo(OpenBridge& bridge) {
    const auto status = uartStatus(bridge);
    if (!status) {
        return false;
    }
    bridge.txCount.chipSaid(status->txWaiting, bridge.connection->clock().now());
    return true;
}

// Lets the chip send what its TX FIFO holds, for at most the line time of
// that (disabling the UART may drop the FIFO). A report still in the kernel
// counts too, as it would go into the FIFO. False when bytes are left.
bool awaitTxEmpty(OpenBridge& bridge) {
    HidClock& clock = bridge.connection->clock();
    const auto status = uartStatus(bridge);
    if (!status) {
        return false;
    }
    const Duration start = clock.now();
    bridge.txCount.chipSaid(std::max<std::size_t>(status->txWaiting, bridge.txCount.waiting(start)),
                            start);
    const Duration deadline = start + bridge.txCount.lineTime(start) + kTxDrainMargin;
    for (;;) {
        const bool inKernel = bridge.connection->outputProgress().inFlight > 0;
        const auto now = clock.now();
        const auto again = uartStatus(bridge);
        if (!again) {
            return false;
        }
        if (again->txWaiting == 0 && !inKernel) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        clock.sleepFor(std::min<Duration>(deadline - now, kTxDrainPoll));
    }
}

// Waits until the TX FIFO has room for `bytes`: by the library's own count
// while it vouches for it, otherwise by the chip's word (report 0x42), asked
// no sooner than the line can make room and ever less often while the chip
// has none. A report that the kernel still offers after kOutputGrace is
// NAKed: nothing more is handed over until it went through. A failed report
// of an earlier call (which said so, "timed out") fails this call only when
// reports of its own were dropped behind it.
HID_UART_STATUS awaitTxRoom(OpenBridge& bridge, std::size_t bytes, std::size_t wanted,
                            Duration deadline, bool ownInFlight) {
    HidClock& clock = bridge.connection->clock();
    TxFifoCount& count = bridge.txCount;
    std::optional<Duration> askAt;
    for (;;) {
        if (bridge.connection->gone()) {
            return HID_UART_WRITE_ERROR;
        }
        const HidConnection::OutputProgress progress = bridge.connection->outputProgress();
        if (progress.failed) {
            count.forget();
            if (ownInFlight) {
                return HID_UART_WRITE_ERROR;
            }
        }
        const Duration now = clock.now();
        const bool stuck = progress.inFlight > 0 && now - bridge.lastHandOverAt >= kOutputGrace;
        if (!stuck) {
            if (count.vouchesFor(bytes, now)) {
                return HID_UART_SUCCESS;
            }
            if (!askAt) {
                askAt = now + count.waitBeforeAsking(bytes, wanted, now);
            }
            if (now >= *askAt || now >= deadline) {
                // A failed status request is the failure it is: a bridge
                // pulled mid-write fails now, not at the write timeout.
                if (!askTxFifo(bridge)) {
                    return HID_UART_WRITE_ERROR;
                }
                if (count.vouchesFor(bytes, now)) {
                    return HID_UART_SUCCESS;
                }
                count.chipHadNoRoom();
                askAt = now + count.waitBeforeAsking(bytes, wanted, now);
            }
        }
        if (now >= deadline) {
            return HID_UART_WRITE_TIMED_OUT;
        }
        const Duration until = stuck ? now + Duration(kTxDrainPoll) : *askAt;
        clock.sleepFor(std::min(deadline, until) - now);
    }
}

// Waits for the kernel to end the transfers handed over, until `until`.
HID_UART_STATUS awaitVerdict(OpenBridge& bridge, Duration until) {
    HidClock& clock = bridge.connection->clock();
    for (;;) {
        const HidConnection::OutputProgress progress = bridge.connection->outputProgress();
        if (progress.failed) {
            bridge.txCount.forget();
            return HID_UART_WRITE_ERROR;
        }
        if (progress.inFlight == 0) {
            return HID_UART_SUCCESS;
        }
        const Duration now = clock.now();
        if (now >= until) {
            return HID_UART_WRITE_TIMED_OUT;
        }
        clock.sleepFor(std::min<Duration>(until - now, kVerdictPoll));
    }
}

// The listing names each device once, however many collections it has.
std::vector<HidDeviceInfo> uniqueByPath(std::vector<HidDeviceInfo> devices) {
    std::set<std::string> seen;
    std::erase_if(devices,
                  [&](const HidDeviceInfo& info) { return !seen.insert(info.path).second; });
    return devices;
}

std::optional<std::string> deviceString(const HidDeviceInfo& info, uint32_t kind) {
    const auto hex4 = [](uint16_t id) {
        char text[5];
        std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
        return std::string(text);
    };
    switch (kind) {
    case HID_UART_GET_VID_STR:
        return hex4(info.vendorId);
    case HID_UART_GET_PID_STR:
        return hex4(info.productId);
    case HID_UART_GET_PATH_STR:
        return info.path;
    case HID_UART_GET_SERIAL_STR:
        return info.serialNumber;
    case HID_UART_GET_MANUFACTURER_STR:
        return info.manufacturer;
    case HID_UART_GET_PRODUCT_STR:
        return info.product;
    default:
        return std::nullopt;
    }
}

// The caller's buffer is HID_UART_DEVICE_STRLEN bytes whatever the device
// reports, so cut long strings where a character ends.
HID_UART_STATUS copyString(const HidDeviceInfo& info, uint32_t kind, char* out) {
    const std::optional<std::string> text = deviceString(info, kind);
    if (!text) {
        return HID_UART_INVALID_PARAMETER;
    }
    const std::size_t length = utf8PrefixLength(*text, HID_UART_DEVICE_STRLEN - 1);
    std::memcpy(out, text->data(), length);
    out[length] = '\0';
    return HID_UART_SUCCESS;
}

HID_UART_STATUS openStatus(OpenError error) {
    switch (error) {
    case OpenError::AccessDenied:
        return HID_UART_DEVICE_ACCESS_ERROR;
    case OpenError::NotFound:
        return HID_UART_DEVICE_NOT_FOUND;
    default:
        return HID_UART_DEVICE_IO_FAILED;
    }
}

} // namespace

namespace bridge {

namespace {

class SteadyClock final : public HidClock {
public:
    Duration now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleepFor(Duration span) override { std::this_thread::sleep_for(span); }
    void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 Duration span) override {
        changed.wait_for(lock, span);
    }
};

} // namespace

int HidConnection::write(std::span<const uint8_t> report, int timeoutMs) {
    HidClock& time = clock();
    const Duration deadline = time.now() + milliseconds(std::max(timeoutMs, 0));
    if (!submitOutput(report)) {
        return -1;
    }
    for (;;) {
        const OutputProgress progress = outputProgress();
        if (progress.failed) {
            return -1;
        }
        if (progress.inFlight == 0) {
            return static_cast<int>(report.size());
        }
        const Duration now = time.now();
        if (now >= deadline) {
            return 0;
        }
        time.sleepFor(std::min<Duration>(deadline - now, milliseconds(1)));
    }
}

HidClock& steadyClock() {
    static SteadyClock clock;
    return clock;
}

void SetHidTransport(HidTransport* transport) {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    lib.selected = transport;
    // Every thread's listing named the previous transport's devices.
    ++lib.selection;
}

} // namespace bridge

extern "C" {

HID_UART_STATUS HidUart_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid) {
    return guarded([&]() -> HID_UART_STATUS {
        if (!numDevices) {
            return HID_UART_INVALID_PARAMETER;
        }
        Library& lib = library();
        HidTransport* transport = nullptr;
        uint64_t selection = 0;
        {
            std::lock_guard lock(lib.mutex);
            transport = &lib.transport();
            selection = lib.selection;
        }
        t_listing = {selection, uniqueByPath(transport->enumerate())};
        uint32_t count = 0;
        while (t_listing.at(count, vid, pid)) {
            ++count;
        }
        *numDevices = count;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_GetString(uint32_t deviceNum, uint16_t vid, uint16_t pid,
                                  char* deviceString, uint32_t options) {
    return guarded([&]() -> HID_UART_STATUS {
        if (!deviceString) {
            return HID_UART_INVALID_PARAMETER;
        }
        const std::optional<HidDeviceInfo> info = library().listed(deviceNum, vid, pid);
        if (!info) {
            return HID_UART_DEVICE_NOT_FOUND;
        }
        return copyString(*info, options, deviceString);
    });
}

HID_UART_STATUS HidUart_Open(HID_UART_DEVICE* device, uint32_t deviceNum, uint16_t vid,
                             uint16_t pid) {
    return guarded([&]() -> HID_UART_STATUS {
        if (!device) {
            return HID_UART_INVALID_PARAMETER;
        }
        *device = nullptr;
        Library& lib = library();
        const std::optional<HidDeviceInfo> info = lib.listed(deviceNum, vid, pid);
        if (!info) {
            return HID_UART_DEVICE_NOT_FOUND;
        }
        HidTransport* transport = nullptr;
        {
            std::lock_guard lock(lib.mutex);
            transport = &lib.transport();
        }
        OpenResult opened = transport->open(info->path);
        if (!opened.connection) {
            return openStatus(opened.error == OpenError::None ? OpenError::Failed : opened.error);
        }
        // hidraw gives a new device the lowest free node number, so the node
        // listed may hold another bridge by now: nothing goes to one that
        // is not the bridge named.
        if (opened.connection->serialNumber() != info->serialNumber) {
            return HID_UART_DEVICE_NOT_FOUND;
        }
        // Report lengths come from the descriptor. One that cannot be parsed,
        // or lacks a report we exchange, or declares one too short for its
        // bytes or too long for a report buffer, is not a bridge we can
        // drive: "device not supported" says so better than an I/O error.
        const std::vector<uint8_t> descriptor = opened.connection->reportDescriptor();
        if (descriptor.empty()) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        const auto layout = report::parseReportDescriptor(descriptor);
        if (!layout || !report::missingForBridge(*layout).empty()) {
            return HID_UART_DEVICE_NOT_SUPPORTED;
        }
        auto bridge =
            std::make_shared<OpenBridge>(std::move(opened.connection), *info, std::move(*layout));
        // The chip keeps its UART off after power-up and reset. A Set has no
        // acknowledgement, and firmware may ignore one it does not like, so
        // the enable counts only once it reads back.
        const auto enabled = setFeature(*bridge, report::encodeUartEnable(true))
                                 ? getFeature(*bridge->connection, report::kUartEnable)
                                 : std::nullopt;
        const auto readBack = enabled ? report::decodeUartEnable(*enabled) : std::nullopt;
        if (!readBack || !*readBack) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        // The FIFO may hold bytes of an earlier user. Unasked, the count
        // vouches for nothing, and the first write asks.
        bridge->txCount.setLine(report::byteTimeOnLine(report::kPowerUpConfig), false,
                                bridge->connection->clock().now());
        askTxFifo(*bridge);
        bridge->startReader();
        std::lock_guard lock(lib.mutex);
        const uintptr_t handle = ++lib.lastHandle;
        lib.open.emplace(handle, std::move(bridge));
        *device = reinterpret_cast<HID_UART_DEVICE>(handle);
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_Close(HID_UART_DEVICE device) {
    return guarded([&]() -> HID_UART_STATUS {
        std::shared_ptr<OpenBridge> bridge;
        {
            Library& lib = library();
            std::lock_guard lock(lib.mutex);
            const auto it = lib.open.find(reinterpret_cast<uintptr_t>(device));
            if (it == lib.open.end()) {
                return HID_UART_INVALID_HANDLE;
            }
            bridge = std::move(it->second);
            lib.open.erase(it);
        }
        std::lock_guard lock(bridge->mutex);
        // The reader may be inside a read of this connection: it stops
        // before the connection goes.
        bridge->stopReader();
        const bool drained = awaitTxEmpty(*bridge);
        // The handle is freed whatever happens. A bridge that has left the
        // bus needs no disabling, so its close is no failure: only a bridge
        // still there that refuses to stop is reported, and one whose FIFO
        // still held bytes, which may never leave it.
        const bool disabled = setFeature(*bridge, report::encodeUartEnable(false));
        const bool gone = bridge->connection->gone();
        bridge->connection.reset();
        if (gone) {
            return HID_UART_SUCCESS;
        }
        if (!disabled) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        return drained ? HID_UART_SUCCESS : HID_UART_WRITE_TIMED_OUT;
    });
}

HID_UART_STATUS HidUart_IsOpened(HID_UART_DEVICE device, int32_t* opened) {
    return guarded([&]() -> HID_UART_STATUS {
        if (opened) {
            *opened = 0;
        }
        // No report goes out: a removed bridge stays open until it is closed,
        // as its removal is announced through the device notifications.
        if (!library().find(device)) {
            return HID_UART_INVALID_HANDLE;
        }
        if (!opened) {
            return HID_UART_INVALID_PARAMETER;
        }
        *opened = 1;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_GetPartNumber(HID_UART_DEVICE device, uint8_t* partNumber,
                                      uint8_t* version) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!partNumber || !version) {
            return HID_UART_INVALID_PARAMETER;
        }
        const auto report = getFeature(*bridge.connection, report::kVersion);
        const auto decoded = report ? report::decodeVersion(*report) : std::nullopt;
        if (!decoded) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        *partNumber = decoded->partNumber;
        *version = decoded->version;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_SetUartConfig(HID_UART_DEVICE device, uint32_t baudRate, uint8_t dataBits,
                                      uint8_t parity, uint8_t stopBits, uint8_t flowControl) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        const report::UartConfig config{baudRate, dataBits, parity, stopBits, flowControl};
        if (!report::isValid(config)) {
            return HID_UART_INVALID_PARAMETER;
        }
        // No read-back here: the caller compares with HidUart_GetUartConfig.
        if (!setFeature(bridge, report::encodeUartConfig(config))) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        bridge.txCount.setLine(report::byteTimeOnLine(config), config.flowControl != 0,
                               bridge.connection->clock().now());
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_GetUartConfig(HID_UART_DEVICE device, uint32_t* baudRate, uint8_t* dataBits,
                                      uint8_t* parity, uint8_t* stopBits, uint8_t* flowControl) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!baudRate || !dataBits || !parity || !stopBits || !flowControl) {
            return HID_UART_INVALID_PARAMETER;
        }
        const auto report = getFeature(*bridge.connection, report::kUartConfig);
        const auto config = report ? report::decodeUartConfig(*report) : std::nullopt;
        if (!config) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        *baudRate = config->baudRate;
        *dataBits = config->dataBits;
        *parity = config->parity;
        *stopBits = config->stopBits;
        *flowControl = config->flowControl;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_SetTimeouts(HID_UART_DEVICE device, uint32_t readTimeout,
                                    uint32_t writeTimeout) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        bridge.readTimeoutMs = readTimeout;
        bridge.writeTimeoutMs = writeTimeout;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_Read(HID_UART_DEVICE device, uint8_t* buffer, uint32_t numBytesToRead,
                             uint32_t* numBytesRead) {
    if (numBytesRead) {
        *numBytesRead = 0;
    }
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!buffer || !numBytesRead) {
            return HID_UART_INVALID_PARAMETER;
        }
        if (numBytesToRead == 0 || numBytesToRead > kMaxReadLength) {
            return HID_UART_INVALID_REQUEST_LENGTH;
        }
        HidClock& clock = bridge.connection->clock();
        const Duration deadline = clock.now() + milliseconds(bridge.readTimeoutMs);
        Received& received = bridge.received;
        std::unique_lock lock(received.mutex);
        uint32_t got = 0;
        HID_UART_STATUS status = HID_UART_SUCCESS;
        for (;;) {
            const auto count = std::min<std::size_t>(received.bytes.size(), numBytesToRead - got);
            std::copy_n(received.bytes.begin(), count, buffer + got);
            received.bytes.erase(received.bytes.begin(),
                                 received.bytes.begin() + static_cast<std::ptrdiff_t>(count));
            got += static_cast<uint32_t>(count);
            if (got == numBytesToRead) {
                break;
            }
            // What arrived before a failure is handed out first, as a short
            // read; the next read fails. A bridge that left the bus fails
            // at once, though the reader may not have met the failure yet.
            if (received.failed || bridge.connection->gone()) {
                status = got > 0 ? HID_UART_READ_TIMED_OUT : HID_UART_READ_ERROR;
                break;
            }
            const Duration now = clock.now();
            if (now >= deadline) {
                status = HID_UART_READ_TIMED_OUT;
                break;
            }
            ++received.waitingCallers;
            received.changed.notify_all();
            clock.waitFor(lock, received.changed, deadline - now);
            --received.waitingCallers;
        }
        *numBytesRead = got;
        return status;
    });
}

HID_UART_STATUS HidUart_Write(HID_UART_DEVICE device, const uint8_t* buffer,
                              uint32_t numBytesToWrite, uint32_t* numBytesWritten) {
    if (numBytesWritten) {
        *numBytesWritten = 0;
    }
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!buffer || !numBytesWritten) {
            return HID_UART_INVALID_PARAMETER;
        }
        if (numBytesToWrite == 0 || numBytesToWrite > kMaxWriteLength) {
            return HID_UART_INVALID_REQUEST_LENGTH;
        }
        if (bridge.connection->gone()) {
            return HID_UART_WRITE_ERROR;
        }
        // A report handed to the kernel counts as written whatever the
        // status: it may reach the chip, even after the caller gave up. It
        // is handed over only once the FIFO count vouches for its room, and
        // the call succeeds only once the kernel says every report went
        // through.
        HidClock& clock = bridge.connection->clock();
        const Duration deadline = clock.now() + milliseconds(bridge.writeTimeoutMs);
        for (auto& chunk : report::splitIntoDataReports(std::span(buffer, numBytesToWrite))) {
            const std::size_t bytes = report::decodeDataReport(chunk).size();
            const HID_UART_STATUS room = awaitTxRoom(
                bridge, bytes, numBytesToWrite - *numBytesWritten, deadline, *numBytesWritten > 0);
            if (room != HID_UART_SUCCESS) {
                return room;
            }
            const std::size_t length = bridge.declaredLength(report::ReportType::Output, chunk[0]);
            if (!bridge.connection->submitOutput(report::padded(std::move(chunk), length))) {
                bridge.txCount.forget();
                return HID_UART_WRITE_ERROR;
            }
            const Duration now = clock.now();
            bridge.lastHandOverAt = now;
            bridge.txCount.handedOver(bytes, now);
            *numBytesWritten += static_cast<uint32_t>(bytes);
        }
        // A report the chip has room for goes through within a report
        // interval or two: even a write timeout of 0 waits that long, so
        // that the answer does not depend on how the threads ran.
        return awaitVerdict(bridge, std::max(deadline, bridge.lastHandOverAt + kOutputGrace));
    });
}

HID_UART_STATUS HidUart_GetOpenedString(HID_UART_DEVICE device, char* deviceString,
                                        uint32_t options) {
    return guarded([&]() -> HID_UART_STATUS {
        // The strings were taken at open and never change: no need to wait
        // for a report exchange on the bridge.
        const std::shared_ptr<OpenBridge> bridge = library().find(device);
        if (!bridge) {
            return HID_UART_INVALID_HANDLE;
        }
        if (!deviceString) {
            return HID_UART_INVALID_PARAMETER;
        }
        return copyString(bridge->info, options, deviceString);
    });
}

HID_UART_STATUS HidUart_GetHidGuid(void* guid) {
    if (!guid) {
        return HID_UART_INVALID_PARAMETER;
    }
    std::memcpy(guid, &kHidInterfaceGuid, sizeof kHidInterfaceGuid);
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetLibraryVersion(uint8_t* major, uint8_t* minor, int32_t* release) {
    if (!major || !minor || !release) {
        return HID_UART_INVALID_PARAMETER;
    }
    *major = kLibraryVersionMajor;
    *minor = kLibraryVersionMinor;
    *release = kLibraryRelease;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetHidLibraryVersion(uint8_t* major, uint8_t* minor, int32_t* release) {
    return guarded([&]() -> HID_UART_STATUS {
        if (!major || !minor || !release) {
            return HID_UART_INVALID_PARAMETER;
        }
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        const HidLayerVersion version = lib.transport().version();
        *major = version.major;
        *minor = version.minor;
        *release = version.release ? 1 : 0;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_GetReceiveLosses(HID_UART_DEVICE device, uint32_t* bufferOverflowBytes,
                                         uint32_t* chipOverruns) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!bufferOverflowBytes || !chipOverruns) {
            return HID_UART_INVALID_PARAMETER;
        }
        uartStatus(bridge); // an overrun since the last look counts now
        std::lock_guard lock(bridge.received.mutex);
        *bufferOverflowBytes = bridge.received.overflowBytes;
        *chipOverruns = bridge.received.chipOverruns;
        return HID_UART_SUCCESS;
    });
}

} // extern "C"
