// The last hop of the bridge library: how HID reports reach a bridge.
// The library speaks the report protocol; a transport only moves reports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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

// Time as the last hop lives it. The library measures its timeouts and
// paces its waits with the clock of the connection, so that an emulated
// bridge on a clock of its own (tests that must never really wait 5 s) and a
// real bridge on the steady clock run the same code.
class HidClock {
public:
    using Duration = std::chrono::nanoseconds;
    virtual ~HidClock() = default;
    virtual Duration now() = 0;
    // Lets `span` pass for the calling thread.
    virtual void sleepFor(Duration span) = 0;
    // Waits on `changed` for at most `span`, with `lock` held on entry and on
    // return; may return early, so the caller checks its condition again.
    virtual void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         Duration span) = 0;
};

// The steady clock of the machine.
HidClock& steadyClock();

// One open bridge. Buffers use hidapi's layout: byte 0 is the report id.
// Every call returns the number of bytes moved, or -1 when the device failed
// (removed, I/O error, a report the device stalled on); read returns 0 when
// nothing arrived within its timeout. read runs on the library's reader
// thread while the other calls run on the caller's, and never waits behind
// them: a reader held up lets the kernel's input queue overflow.
class HidConnection {
public:
    virtual ~HidConnection() = default;
    virtual int sendFeatureReport(std::span<const uint8_t> report) = 0;
    virtual int getFeatureReport(std::span<uint8_t> report) = 0;
    // Output reports go as hidraw sends them: one transfer at a time, each
    // blocking in the kernel until the device takes it or the kernel's USB
    // timeout (5 s) ends it. submitOutput hands `report` over behind those
    // handed over before and returns at once; false when the connection
    // refused it there and then (nothing of it will go out), as it does
    // while a failure has not been looked at.
    virtual bool submitOutput(std::span<const uint8_t> report) = 0;
    struct OutputProgress {
        // Reports handed over whose transfer has not ended yet.
        std::size_t inFlight = 0;
        // A transfer failed since the last look; the reports handed over
        // behind it were dropped, never to go out.
        bool failed = false;
        // Transfers that went through since the last look. Transfers end in
        // the order handed over, and after a failure the connection refuses
        // reports until its progress was looked at: the ones that went
        // through are those handed over first.
        std::size_t completed = 0;
    };
    virtual OutputProgress outputProgress() = 0;
    // Hands `report` over and waits at most `timeoutMs` for every transfer
    // to end: the report's length once all went through, -1 when one failed,
    // 0 when one is still on its way (it stays on its way).
    int write(std::span<const uint8_t> report, int timeoutMs);
    virtual int read(std::span<uint8_t> report, int timeoutMs) = 0;
    // True once the device has left the bus, so that a failure can be told
    // apart from a device that is no longer there to answer.
    virtual bool gone() const { return false; }
    // The serial number of the device this connection reached (UTF-8), read
    // anew from the device; nullopt when it cannot be read.
    virtual std::optional<std::string> serialNumber() = 0;
    // Told once a thread of the library reads this connection without
    // pause, until the connection goes.
    virtual void readerStarted() {}
    // The device's HID report descriptor; empty when it cannot be read.
    virtual std::vector<uint8_t> reportDescriptor() = 0;
    virtual HidClock& clock() { return steadyClock(); }
};

// Feature report `id` as the device gives it, id first, read into a buffer
// of the largest feature report a bridge has; nothing when the device
// failed. The library and the doctor read every feature report so.
std::optional<std::vector<uint8_t>> getFeature(HidConnection& connection, uint8_t id);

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
