// One emulated bridge of the bench, with its XKV device on the UART, served
// to the kernel as a HID device through /dev/uhid.
//
// The kernel's requests are answered by the emulated chip: Get and Set
// Feature at once (unless told to stall or hold one), output reports into
// the chip's TX FIFO (on a thread of their own, since a chip that takes
// nothing holds a write for the USB timeout), and input reports as the chip
// makes them, at most one a millisecond, while the hidraw node is open.
#pragma once

#include "served/ServedBridge.h"
#include "uhid/UhidDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace uhid {

class VirtualBridge final : public served::ServedBridge {
public:
    VirtualBridge(std::shared_ptr<sim::EmulatedBridge> chip, std::string phys);
    ~VirtualBridge() override;

    bool plug(served::SetupError* error) override;
    void unplug() override;
    bool plugged() const override { return m_device != nullptr; }
    std::optional<std::string> waitForNode(int timeoutMs) const override;

private:
    void runEvents();
    void runInput();
    void runOutput();
    void handle(const uhid_event& event);

    const std::string m_phys;
    std::unique_ptr<UhidDevice> m_device;

    std::atomic<bool> m_running{false};
    std::thread m_events;
    std::thread m_input;
    std::thread m_output;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<uint8_t>> m_outputs;
    // Data bytes of the output reports handed over and not yet in the
    // chip's TX FIFO: on USB the chip holds them once it took the packet.
    std::size_t m_outputBytes = 0;
};

} // namespace uhid
