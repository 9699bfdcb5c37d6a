// What the hidraw model's tests share: data to send, a peer that hears the
// line, and a wait on the machine's time.
#pragma once

#include "bridge/ReportCodec.h"
#include "sim/EmulatedBridge.h"

#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace hidraw_model {

using Bytes = std::vector<uint8_t>;

inline Bytes pattern(std::size_t length) {
    Bytes data(length);
    std::iota(data.begin(), data.end(), uint8_t{1});
    return data;
}

// Lets real time pass until `ready`, at most 5 s of it.
template <typename Ready> bool awaitReal(Ready ready) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return ready();
}

// Hears the bridge's line from whichever thread runs the chip.
class HeardPeer final : public sim::UartPeer {
public:
    std::vector<uint8_t> receive(std::span<const uint8_t> bytes,
                                 const bridge::report::UartConfig&) override {
        std::lock_guard lock(m_mutex);
        m_heard.insert(m_heard.end(), bytes.begin(), bytes.end());
        return {};
    }
    Bytes heard() const {
        std::lock_guard lock(m_mutex);
        return m_heard;
    }

private:
    mutable std::mutex m_mutex;
    Bytes m_heard;
};

// Data reports of up to 63 bytes each carrying `bytes`.
inline std::vector<Bytes> dataReports(const Bytes& bytes) {
    std::vector<Bytes> reports;
    for (std::size_t at = 0; at < bytes.size(); at += bridge::report::kMaxDataPerReport) {
        const std::size_t count = std::min(bytes.size() - at, bridge::report::kMaxDataPerReport);
        // Each id declares as many bytes as it carries.
        Bytes report(count + 1, 0);
        report[0] = static_cast<uint8_t>(count);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count, report.begin() + 1);
        reports.push_back(report);
    }
    return reports;
}

} // namespace hidraw_model
