#include "sim/HidrawLock.h"

namespace sim {

namespace {
// How often a waiter looks again on a clock that passes by itself.
constexpr std::chrono::milliseconds kWaitPoll{1};
} // namespace

void HidrawLock::lockShared() {
    std::unique_lock lock(m_mutex);
    while (m_writer || writerWaits()) {
        m_clock->waitFor(lock, m_changed, kWaitPoll);
    }
    ++m_requests;
}

void HidrawLock::unlockShared() {
    std::lock_guard lock(m_mutex);
    --m_requests;
    letPassersThrough();
    m_changed.notify_all();
}

uint64_t HidrawLock::startTransfer() {
    std::lock_guard lock(m_mutex);
    if (m_writer || writerWaits()) {
        return 0;
    }
    m_transfers.insert(++m_lastToken);
    return m_lastToken;
}

void HidrawLock::endTransfer(uint64_t token) {
    std::lock_guard lock(m_mutex);
    m_transfers.erase(token);
    letPassersThrough();
    m_changed.notify_all();
}

void HidrawLock::lock() {
    std::unique_lock lock(m_mutex);
    ++m_waitingWriters;
    // The transfers end as their bridges' time runs: a manual clock's
    // steps, or the kernel's thread of each bridge on the machine's time.
    while (held()) {
        m_clock->waitFor(lock, m_changed, kWaitPoll);
    }
    --m_waitingWriters;
    m_writer = true;
}

void HidrawLock::unlock() {
    std::lock_guard lock(m_mutex);
    m_writer = false;
    letPassersThrough();
    m_changed.notify_all();
}

void HidrawLock::passWriter() {
    std::lock_guard lock(m_mutex);
    ++m_passingWriters;
    letPassersThrough();
}

void HidrawLock::letPassersThrough() {
    if (m_passingWriters > 0 && !held()) {
        m_passingWriters = 0;
        m_changed.notify_all();
    }
}

} // namespace sim
