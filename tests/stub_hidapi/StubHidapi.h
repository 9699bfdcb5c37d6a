// A stand-in for libhidapi-hidraw, linked in its place into one test
// program, so that bridge/HidapiTransport.cpp runs as it does on a real
// machine. It keeps hidraw's rules: the report id is byte 0 of every buffer,
// a Get Feature returns the bytes the device sent with the id counted, a
// write the chip does not take blocks in the kernel for up to 5 s and then
// fails (it never returns 0), every open handle has its own queue of 63
// input reports fed in real time, one report a millisecond, that drops new
// reports while it is full, and enumeration lists a device once per
// top-level collection. Strings come from udev as UTF-8 and are converted
// with mbstowcs in the process's locale, as hidapi does. Like hidapi, a
// handle is not safe for two calls at once: the stub counts such overlaps.
// A feature request takes a millisecond of the bus. One lock spans every
// node, as hidraw's does: a blocked write and the feature requests share
// it, an open or a close waits until no write or request holds it, and
// while one waits every later write or request on any node waits too; a
// plug event and another program's open or close take it the same way.
// Output reports go one a 1 ms frame, as on a full-speed interrupt OUT
// endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct hid_device_;

namespace stubhid {

using Clock = std::chrono::steady_clock;

// hidraw's ring of 64 slots keeps at most 63 reports.
inline constexpr std::size_t kInputQueue = 63;
// The kernel's timeout for an interrupt OUT transfer.
inline constexpr std::chrono::seconds kUsbWriteTimeout{5};
// The endpoint's polling interval: one input report per period.
inline constexpr std::chrono::milliseconds kReportInterval{1};

struct Device {
    std::string path;
    uint16_t vendorId = 0x10C4;
    uint16_t productId = 0xEA80;
    // UTF-8, as udev has them.
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    int listings = 2;
    // Payload bytes of each feature report as its descriptor declares them;
    // a Get answers that many bytes after the id.
    std::map<uint8_t, std::size_t> featureLengths;
    // Bytes waiting in the TX FIFO, as report 0x42 tells them; the chip
    // takes no output report that does not fit.
    uint16_t txWaiting = 0;
    // The chip takes no output report before then (it NAKs the packet).
    Clock::time_point refuseWritesUntil{};
    // Reads fail as a poll cut short by a signal does, until then.
    Clock::time_point interruptReadsUntil{};
    bool uartEnabled = false;
    // Report 0x50 as last set, which a Get reads back; empty until then.
    std::vector<uint8_t> uartConfig;
    // Set with setGone(), which takes hidraw's lock as the kernel does.
    bool gone = false;
    // The first frame end at which the OUT endpoint is free for the next
    // transaction.
    Clock::time_point outputFrameFreeAt{};

    // What the host did.
    std::vector<std::vector<uint8_t>> featureSets;
    int featureGets = 0;
    std::vector<std::vector<uint8_t>> writes;
    // When the chip took each of them.
    std::vector<Clock::time_point> writtenAt;
    // Writes that failed after blocking for the USB timeout.
    int blockedWrites = 0;
};

// Devices live until reset(). The stub's calls take lock() only while they
// touch its state, never while they block; a test that looks at or changes
// a device holds it.
std::mutex& lock();
void addDevice(Device device);
void reset();
// Null when no device has the path; call with lock() held.
Device* find(const std::string& path);
int openCalls();
// The device a handle reaches; null once it is gone from the stub.
Device* findFor(const ::hid_device_* handle);
// The chip sends these input reports, one a millisecond from now on, after
// any it is still sending.
void send(const std::string& path, const std::vector<std::vector<uint8_t>>& reports);
// Reports that found the queue full of a handle that is read, over all
// such handles.
uint64_t droppedReports();
// Calls that ran on a handle while another call was still running on it.
int overlappingCalls();
// Handles opened and not yet closed.
int openHandles();
// Opens, closes and plug events waiting for the lock over every node.
int exclusiveTakersWaiting();
// Unplugs the device at `path`, or plugs it in again: hidraw_disconnect or
// hidraw_connect takes the lock over every node for writing, once no write
// or request holds it; the caller does not wait for that.
void setGone(const std::string& path, bool gone);
// Another program opens or closes some hidraw node: as a plug event, it
// takes the lock over every node for writing, and the caller does not wait.
void foreignOpen();

} // namespace stubhid
