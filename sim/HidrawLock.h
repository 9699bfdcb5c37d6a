// The lock that hidraw shares between all its devices on a machine. A write
// holds it for reading for the whole of its USB transfer (up to 5 s while the
// chip NAKs), and so does each feature request; an open or a close of any
// node takes it for writing, and so does a plug or an unplug of any HID
// device. Once such a writer waits, every later request to any device waits
// behind it: one bridge that NAKs a write can hold up every other while
// something opens, or a bridge comes or goes.
#pragma once

#include "sim/EmulatorClock.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace sim {

class HidrawLock {
public:
    explicit HidrawLock(std::shared_ptr<EmulatorClock> clock) : m_clock(std::move(clock)) {}

    // A feature request: waits while an open or a close holds the lock or
    // waits for it.
    void lockShared();
    void unlockShared();
    // A write's transfer starts only while no open or close waits; 0 when it
    // must wait for that, else a token for endTransfer.
    uint64_t startTransfer();
    void endTransfer(uint64_t token);
    // An open or a close: waits until no request and no transfer holds it.
    void lock();
    void unlock();
    // A plug or an unplug of any HID device (hidraw_connect,
    // hidraw_disconnect), or another program's open or close of any node:
    // the kernel takes the lock for writing once no request or transfer
    // holds it, and lets it go at once. The caller does not wait for that;
    // every request and transfer that comes meanwhile does.
    void passWriter();

private:
    bool held() const { return m_writer || m_requests > 0 || !m_transfers.empty(); }
    bool writerWaits() const { return m_waitingWriters > 0 || m_passingWriters > 0; }
    // Lets the passing writers through once nothing holds the lock.
    void letPassersThrough();

    const std::shared_ptr<EmulatorClock> m_clock;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_requests = 0;
    int m_waitingWriters = 0;
    int m_passingWriters = 0;
    bool m_writer = false;
    std::set<uint64_t> m_transfers;
    uint64_t m_lastToken = 0;
};

// Holds the lock for reading for as long as it lives.
class SharedHidrawHold {
public:
    explicit SharedHidrawHold(HidrawLock& lock) : m_lock(lock) { m_lock.lockShared(); }
    ~SharedHidrawHold() { m_lock.unlockShared(); }
    SharedHidrawHold(const SharedHidrawHold&) = delete;
    SharedHidrawHold& operator=(const SharedHidrawHold&) = delete;

private:
    HidrawLock& m_lock;
};

// Holds the lock for writing for as long as it lives.
class ExclusiveHidrawHold {
public:
    explicit ExclusiveHidrawHold(HidrawLock& lock) : m_lock(lock) { m_lock.lock(); }
    ~ExclusiveHidrawHold() { m_lock.unlock(); }
    ExclusiveHidrawHold(const ExclusiveHidrawHold&) = delete;
    ExclusiveHidrawHold& operator=(const ExclusiveHidrawHold&) = delete;

private:
    HidrawLock& m_lock;
};

} // namespace sim
