// The pieces every transport shares: a write that waits for the kernel's
// word on its report, a feature report's read, and the machine's steady
// clock.
#include "bridge/HidTransport.h"

#include "bridge/ReportCodec.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace bridge {

using Duration = HidClock::Duration;
using std::chrono::milliseconds;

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

} // namespace bridge
