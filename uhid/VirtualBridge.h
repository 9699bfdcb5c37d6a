// One emulated bridge of the bench, with its XKV device on the UART, served
// to the kernel as a HID device through /dev/uhid.
//
// The kernel's requests are answered by the emulated chip as it answers the
// library in the demo: Get and Set Feature at once, output reports into the
// chip's TX FIFO (on a thread of their own, since a chip that takes nothing
// holds a write for the USB timeout), and input reports as the chip makes
// them, at most one a millisecond, while the hidraw node is open.
#pragma once

#include "sim/Bench.h"
#include "sim/LineStreamer.h"
#include "uhid/UhidDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace uhid {

class VirtualBridge {
public:
    struct Stats {
        uint64_t reportsSent = 0;
        // The most input reports handed to the kernel back to back: a
        // program that could not run for a while (a stalled machine) sends
        // what piled up in one burst, one report a millisecond of the stall.
        uint64_t largestBurst = 0;
        // Input reports the chip dropped because its host did not keep up.
        uint64_t droppedByChip = 0;
        // Output reports the kernel handed over, and those dropped because
        // the chip did not take them in time.
        uint64_t outputs = 0;
        uint64_t outputsDropped = 0;
    };

    VirtualBridge(std::shared_ptr<sim::EmulatedBridge> chip, std::string phys);
    ~VirtualBridge();
    VirtualBridge(const VirtualBridge&) = delete;
    VirtualBridge& operator=(const VirtualBridge&) = delete;

    const std::string& serialNumber() const { return m_chip->identity().serialNumber; }
    // Makes the HID device; false with the reason when /dev/uhid refuses.
    bool plug(SetupError* error);
    // Destroys the HID device and powers the chip down, as pulling the
    // cable does.
    void unplug();
    bool plugged() const { return m_device != nullptr; }
    // The hidraw node, once the kernel has made it (waits up to `timeoutMs`).
    std::optional<std::string> waitForNode(int timeoutMs) const;

    void setWritesStalled(bool stalled);
    void setStreaming(bool on);
    void setLoopback(bool on);
    // The device's settings as it last reported a change, or as set up.
    sim::NetworkSettings settings() const;
    // The figures since the last call; all start over.
    Stats takeStats();

private:
    void runEvents();
    void runInput();
    void runOutput();
    void startHost();
    void stopHost();
    void handle(const uhid_event& event);
    // The chip's answer to a Get Feature, as the host must see it.
    std::vector<uint8_t> answerGet(uint8_t reportId);

    const std::shared_ptr<sim::EmulatedBridge> m_chip;
    const std::shared_ptr<sim::XkvDevice> m_xkv;
    const std::string m_phys;
    std::unique_ptr<UhidDevice> m_device;
    uint32_t m_session = 0;
    std::unique_ptr<sim::LineStreamer> m_streamer;

    std::atomic<bool> m_running{false};
    std::thread m_events;
    std::thread m_input;
    std::thread m_output;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<uint64_t> m_host;
    std::deque<std::vector<uint8_t>> m_outputs;
    // Data bytes of the output reports handed over and not yet in the
    // chip's TX FIFO: on USB the chip holds them once it took the packet.
    std::size_t m_outputBytes = 0;
    sim::NetworkSettings m_settings;
    Stats m_stats;
    uint64_t m_droppedBefore = 0;
};

} // namespace uhid
