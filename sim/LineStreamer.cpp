#include "sim/LineStreamer.h"

#include <chrono>
#include <cstdio>
#include <pthread.h>

namespace sim {

namespace {
// The line's own pace decides the rate: each batch is what the UART carries
// in one period, and the bridge lays its bytes on the line one after another.
constexpr std::chrono::milliseconds kPeriod{20};
constexpr int kBitsPerByte = 10;
} // namespace

std::string LineStreamer::line(uint32_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "XKV stream %08u\r\n", static_cast<unsigned>(number));
    return text;
}

LineStreamer::LineStreamer(std::shared_ptr<EmulatedBridge> bridge)
    : m_bridge(std::move(bridge)), m_thread([this] { run(); }) {}

LineStreamer::~LineStreamer() {
    m_stop = true;
    m_thread.join();
}

void LineStreamer::run() {
    // Named, so that a measurement can tell the emulation's time apart.
    pthread_setname_np(pthread_self(), "xkv-stream");
    using Clock = std::chrono::steady_clock;
    uint32_t next = 1;
    double owed = 0;
    Clock::time_point last = Clock::now();
    while (!m_stop) {
        std::this_thread::sleep_for(kPeriod);
        const Clock::time_point now = Clock::now();
        const double bytesPerSecond =
            static_cast<double>(m_bridge->uartConfig().baudRate) / kBitsPerByte;
        owed += bytesPerSecond * std::chrono::duration<double>(now - last).count();
        last = now;
        std::string batch;
        while (owed >= static_cast<double>(line(next).size())) {
            const std::string text = line(next++);
            owed -= static_cast<double>(text.size());
            batch += text;
        }
        if (!batch.empty()) {
            m_bridge->receiveOnUart(
                std::span(reinterpret_cast<const uint8_t*>(batch.data()), batch.size()));
        }
    }
}

} // namespace sim
