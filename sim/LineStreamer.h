// A device that talks on its own: numbered lines on a bridge's UART, as
// fast as the line carries them, so that a monitor has something to show
// and a benchmark something to count.
#pragma once

#include "sim/EmulatedBridge.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace sim {

class LineStreamer {
public:
    // "XKV stream 00000001\r\n", then 2, 3 and so on; every line as long.
    static std::string line(uint32_t number);

    // Starts streaming on its own thread until destroyed.
    explicit LineStreamer(std::shared_ptr<EmulatedBridge> bridge);
    ~LineStreamer();
    LineStreamer(const LineStreamer&) = delete;
    LineStreamer& operator=(const LineStreamer&) = delete;

private:
    void run();

    std::shared_ptr<EmulatedBridge> m_bridge;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace sim
