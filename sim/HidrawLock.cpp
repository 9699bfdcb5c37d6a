#include "sim/HidrawLock.h"

#include <vector>

namespace sim {

namespace {
// How often a waiter looks again on a clock that passes by itself.
constexpr std::chrono::milliseconds kWaitPoll{1};
} // namespace

void HidrawLock::lockShared() {
    std::unique_lock lock(m_mutex);
    while (m_writer || m_waitingWriters > 0) {
        m_clock->waitFor(lock, m_changed, kWaitPoll);
    }
    ++m_requests;
}

void HidrawLock::unlockShared() {
    std::lock_guard lock(m_mutex);
    --m_requests;
    m_changed.notify_all();
}

uint64_t HidrawLock::startTransfer(Refresh refresh) {
    std::lock_guard lock(m_mutex);
    if (m_writer || m_waitingWriters > 0) {
        return 0;
    }
    m_transfers.emplace(++m_lastToken, std::move(refresh));
    return m_lastToken;
}

void HidrawLock::endTransfer(uint64_t token) {
    std::lock_guard lock(m_mutex);
    m_transfers.erase(token);
    m_changed.notify_all();
}

void HidrawLock::lock() {
    std::unique_lock lock(m_mutex);
    ++m_waitingWriters;
    while (held()) {
        // The transfers end as their bridges' time runs; on a real clock
        // nobody else may be looking at those bridges now.
        std::vector<Refresh> refreshes;
        for (const auto& [token, refresh] : m_transfers) {
            refreshes.push_back(refresh);
        }
        lock.unlock();
        for (const Refresh& refresh : refreshes) {
            refresh();
        }
        lock.lock();
        if (!held()) {
            break;
        }
        m_clock->waitFor(lock, m_changed, kWaitPoll);
    }
    --m_waitingWriters;
    m_writer = true;
}

void HidrawLock::unlock() {
    std::lock_guard lock(m_mutex);
    m_writer = false;
    m_changed.notify_all();
}

} // namespace sim
