// A stand-in for libhidapi-hidraw, linked in its place into one test
// program, so that bridge/HidapiTransport.cpp runs as it does on a real
// machine. It keeps hidraw's rules: the report id is byte 0 of every buffer,
// a Get Feature returns the bytes the device sent with the id counted, a write
// never returns 0 (one the chip cannot take blocks in the kernel and fails),
// and enumeration lists a device once per top-level collection.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace stubhid {

struct Device {
    std::string path;
    uint16_t vendorId = 0x10C4;
    uint16_t productId = 0xEA80;
    std::wstring serialNumber;
    std::wstring manufacturer;
    std::wstring product;
    int listings = 2;
    // Payload bytes of each feature report as its descriptor declares them;
    // a Get answers that many bytes after the id.
    std::map<uint8_t, std::size_t> featureLengths;
    // Reports the chip sends, id first, as hidraw hands them to a read.
    std::deque<std::vector<uint8_t>> input;
    // Bytes waiting in the TX FIFO, as report 0x42 tells them.
    uint16_t txWaiting = 0;
    bool uartEnabled = false;
    bool gone = false;

    // What the host did.
    std::vector<std::vector<uint8_t>> featureSets;
    std::vector<std::vector<uint8_t>> writes;
    // Writes the chip could not take: on hidraw each blocked 5 s.
    int blockedWrites = 0;
};

// Devices live until reset(). The library's reader thread calls in, so
// every stub call, and a test that looks at or changes a device, holds lock().
std::mutex& lock();
void addDevice(Device device);
void reset();
// Null when no device has the path; call with lock() held.
Device* find(const std::string& path);
int openCalls();

} // namespace stubhid
