// The time of an emulated bench. A real clock follows the machine's steady
// clock (the demo, the benchmarks); a manual clock stands still until it is
// advanced, so that a test lets 5 s pass in no time and knows exactly what
// happened meanwhile.
#pragma once

#include "bridge/HidTransport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace sim {

class EmulatorClock : public bridge::HidClock {
public:
    // Called after each step of a manual clock, with no lock of the clock's
    // held: the bench's bridges catch up with the time there.
    using StepListener = std::function<void()>;

    virtual bool isManual() const = 0;
    virtual uint64_t addStepListener(StepListener listener) = 0;
    virtual void removeStepListener(uint64_t token) = 0;
};

class RealClock final : public EmulatorClock {
public:
    RealClock() : m_start(std::chrono::steady_clock::now()) {}
    Duration now() override { return std::chrono::steady_clock::now() - m_start; }
    void sleepFor(Duration span) override;
    void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 Duration span) override;
    bool isManual() const override { return false; }
    uint64_t addStepListener(StepListener) override { return 0; }
    void removeStepListener(uint64_t) override {}
    // The steady time point of a time of this clock.
    std::chrono::steady_clock::time_point at(Duration time) const { return m_start + time; }

private:
    const std::chrono::steady_clock::time_point m_start;
};

class ManualClock final : public EmulatorClock {
public:
    // How far one wait of a library call moves the time.
    static constexpr Duration kStep = std::chrono::milliseconds(8);
    // After each such step, how long (real time) the waiting call stays
    // asleep for another thread to wake it with what the step brought. The
    // clock itself waits for nobody: time passes for the chips regardless.
    static constexpr std::chrono::microseconds kWakeGrace{1000};

    Duration now() override;
    // Time passes for everyone: the clock advances.
    void sleepFor(Duration span) override { advance(span); }
    // The clock advances a step of at most kStep, then the caller sleeps
    // until woken or kWakeGrace has passed.
    void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 Duration span) override;
    bool isManual() const override { return true; }
    uint64_t addStepListener(StepListener listener) override;
    void removeStepListener(uint64_t token) override;

    // Moves the time on in steps of at most kStep, telling the listeners
    // after each.
    void advance(Duration span);

private:
    // Held through a whole advance, so that listeners are removed only
    // between steps; separate from m_mutex so that now() never waits on one.
    std::mutex m_advancing;
    mutable std::mutex m_mutex;
    Duration m_now{0};
    std::map<uint64_t, StepListener> m_listeners;
    uint64_t m_lastToken = 0;
};

} // namespace sim
