/*
 * The real clock hands its waits to the standard library, while the manual clock's time moves only
 * inside advance(). Manual sleeps and waits go through advance() too, so the step listeners run on
 * the thread that waits. Where both mutexes are needed, m_advancing is taken before m_mutex.
 */
#include "sim/EmulatorClock.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace sim {

void RealClock::sleepFor(Duration span) {
    std::this_thread::sleep_for(span);
}

void RealClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                        Duration span) {
    changed.wait_for(lock, span);
}

ManualClock::Duration ManualClock::now() {
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                          Duration span) {
    // Nobody else moves this clock: waiting means letting the time pass.
    lock.unlock();
    // A 20 ms wait moves the clock by 8 ms only, so a caller that needs the whole span must wait
    // again.
    advance(std::min(span, kStep));
    lock.lock();
    changed.wait_for(lock, kWakeGrace);
}

uint64_t ManualClock::addStepListener(StepListener listener) {
    std::lock_guard advancing(m_advancing);
    std::lock_guard lock(m_mutex);
    // Tokens start at 1, so the 0 that RealClock returns never names a listener here.
    m_listeners.emplace(++m_lastToken, std::move(listener));
    return m_lastToken;
}

void ManualClock::removeStepListener(uint64_t token) {
    std::lock_guard advancing(m_advancing);
    std::lock_guard lock(m_mutex);
    m_listeners.erase(token);
}

void ManualClock::advance(Duration span) {
    std::lock_guard advancing(m_advancing);
    // 20 ms passes as steps of 8, 8 and 4 ms; a zero or negative span does nothing.
    while (span > Duration::zero()) {
        const Duration step = std::min(span, kStep);
        span -= step;
        std::vector<StepListener> listeners;
        {
            std::lock_guard lock(m_mutex);
            m_now += step;
            for (const auto& [token, listener] : m_listeners) {
                listeners.push_back(listener);
            }
        }
        // m_advancing is still held here, m_mutex is not: a listener may call now(), but must not
        // add or remove listeners or advance the clock.
        for (const StepListener& listener : listeners) {
            listener();
        }
    }
}

} // namespace sim
