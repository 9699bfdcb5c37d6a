// The kernel's side of the emulated bridge, as hidraw and usbhid model it:
// the open hosts and their input-report queues, output reports offered until
// the chip takes them or the USB timeout drops them, the catch-up to the
// bench's clock at one input report per interval, and the bytes' timing on
// the UART line both ways. The chip's registers and Feature reports are in
// EmulatedBridge.cpp.

#include "sim/EmulatedBridge.h"

#include <algorithm>

namespace sim {

using namespace bridge::report;
using SteadyClock = std::chrono::steady_clock;

bool EmulatedBridge::nodeHeldByStaleHandle() const {
    std::lock_guard lock(mutex_);
    return !staleHosts_.empty();
}

// --- Time -----------------------------------------------------------------------

EmulatedBridge::Duration EmulatedBridge::byteTime() const {
    return byteTimeOnLine(config_);
}

void EmulatedBridge::scheduleOnRxLine(std::span<const uint8_t> bytes, Duration from) {
    const Duration perByte = byteTime();
    Duration at = std::max(rxLineFreeAt_, from);
    for (const uint8_t byte : bytes) {
        at += perByte;
        rxLine_.emplace_back(at, byte);
    }
    rxLineFreeAt_ = at;
}

void EmulatedBridge::moveArrived(Duration until) {
    while (!rxLine_.empty() && rxLine_.front().first <= until) {
        if (rx_.size() < kFifoSize) {
            rx_.push_back(rxLine_.front().second);
        } else {
            overrun_ = true;
            ++overrunBytes_;
        }
        rxLine_.pop_front();
    }
}

void EmulatedBridge::sendInputReport() {
    const std::size_t count =
        behaviour_.slowTalker ? 1 : std::min<std::size_t>(kMaxDataPerReport, rx_.size());
    std::vector<uint8_t> report(behaviour_.inputReportsPadded ? kInputReportSize : count + 1, 0);
    report[0] = static_cast<uint8_t>(count);
    std::copy_n(rx_.begin(), count, report.begin() + 1);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(count));
    deliverInput(report);
}

void EmulatedBridge::deliverInput(const std::vector<uint8_t>& report) {
    // hid-core passes on only the ids the descriptor declares, and drops a
    // report shorter than declared.
    const auto declared = report.empty() ? layout_.input.end() : layout_.input.find(report[0]);
    if (declared == layout_.input.end() || report.size() < declared->second + 1) {
        ++filteredReports_;
        return;
    }
    // hidraw hands every report to every open file; a full queue drops it.
    for (auto& [id, host] : hosts_) {
        if (closingHosts_.contains(id)) {
            continue;
        }
        if (host.queue.size() >= kHostInputReports) {
            ++droppedReports_;
        } else {
            host.queue.push_back(report);
        }
    }
    changed_.notify_all();
}

void EmulatedBridge::injectInputReport(std::span<const uint8_t> report) {
    std::lock_guard lock(mutex_);
    catchUpNow();
    if (plugged_) {
        deliverInput({report.begin(), report.end()});
    }
}

void EmulatedBridge::catchUp(Duration time) {
    if (time <= ranUntil_) {
        return;
    }
    while (!txDone_.empty() && txDone_.front() <= time) {
        txDone_.pop_front();
    }

    if (hosts_.empty()) {
        // Nobody polls the endpoint: the RX FIFO fills.
        moveArrived(time);
    } else {
        Duration slot = Duration((ranUntil_ / kReportInterval + 1) * kReportInterval);
        while (slot <= time) {
            if (rx_.empty()) {
                if (rxLine_.empty() || rxLine_.front().first > time) {
                    break;
                }
                // Idle until the next byte lands: skip to its slot.
                const Duration arrival = rxLine_.front().first;
                const Duration arrivalSlot =
                    (arrival + kReportInterval - Duration(1)) / kReportInterval * kReportInterval;
                slot = std::max(slot, arrivalSlot);
                if (slot > time) {
                    break;
                }
            }
            moveArrived(slot);
            if (!rx_.empty()) {
                sendInputReport();
            }
            slot += kReportInterval;
        }
        moveArrived(time);
    }
    ranUntil_ = time;
    changed_.notify_all();
}

void EmulatedBridge::endFrontTransfer(bool taken) {
    const PendingOutput front = std::move(pendingOutput_.front());
    pendingOutput_.pop_front();
    outputOutcomes_[front.ticket] = taken;
    if (front.lockToken != 0) {
        hidrawLock_->endTransfer(front.lockToken);
    }
    if (!taken) {
        std::erase_if(pendingOutput_, [&](const PendingOutput& other) {
            if (other.host != front.host) {
                return false;
            }
            outputOutcomes_[other.ticket] = false;
            return true;
        });
    }
    const bool hostDone =
        std::none_of(pendingOutput_.begin(), pendingOutput_.end(),
                     [&](const PendingOutput& other) { return other.host == front.host; });
    if (hostDone && closingHosts_.erase(front.host) != 0) {
        hosts_.erase(front.host);
    }
    changed_.notify_all();
}

void EmulatedBridge::servePendingOutput() {
    while (!pendingOutput_.empty()) {
        PendingOutput& pending = pendingOutput_.front();
        const Duration now = clock_->now();
        if (!pending.giveUpAt) {
            // The kernel sends one transfer at a time; its timeout starts
            // when it does, which an open or a close waiting for the hidraw
            // lock holds back.
            if (hidrawLock_) {
                pending.lockToken = hidrawLock_->startTransfer();
                if (pending.lockToken == 0) {
                    return;
                }
            }
            pending.giveUpAt = now + kUsbWriteTimeout;
        }
        if (!live(pending.session) || now >= *pending.giveUpAt) {
            endFrontTransfer(false);
            continue;
        }
        const auto data = decodeDataReport(pending.report);
        if (faults_.outputNaked || txFifoLevel() + data.size() > kFifoSize) {
            return; // the chip NAKs it again
        }
        dataReports_.push_back(pending.report);
        tx_.insert(tx_.end(), data.begin(), data.end());
        endFrontTransfer(true);
    }
}

void EmulatedBridge::startTransmitter() {
    servePendingOutput();
    if (!uartEnabled_ || faults_.writeTimesOut || tx_.empty() ||
        (config_.flowControl != 0 && faults_.ctsOff)) {
        return;
    }
    // Each byte's time on the line is known as soon as it may go, so the
    // peer hears it now and its answer is put on the line behind it. Host
    // calls, clock steps and the kernel's thread get here, never a reader,
    // always under the chip's mutex.
    const Duration perByte = byteTime();
    Duration at = std::max(txLineFreeAt_, clock_->now());
    const std::vector<uint8_t> sent(tx_.begin(), tx_.end());
    tx_.clear();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        at += perByte;
        txDone_.push_back(at);
    }
    txLineFreeAt_ = at;
    transmitted_.insert(transmitted_.end(), sent.begin(), sent.end());
    if (peer_) {
        scheduleOnRxLine(peer_->receive(sent, config_), at);
    }
}

std::size_t EmulatedBridge::txFifoLevel() const {
    return faults_.writeTimesOut ? kFifoSize : tx_.size() + txDone_.size();
}

std::optional<EmulatedBridge::Duration> EmulatedBridge::nextEvent() const {
    // Output reports on their way are the kernel's thread's to offer; once
    // the chip takes one, its bytes are on the line and count here.
    if (!txDone_.empty() || !rxLine_.empty() || (!rx_.empty() && !hosts_.empty())) {
        return Duration((ranUntil_ / kReportInterval + 1) * kReportInterval);
    }
    return std::nullopt;
}

bool EmulatedBridge::hostsSettled() const {
    return std::all_of(hosts_.begin(), hosts_.end(), [this](const auto& entry) {
        const Host& host = entry.second;
        if (!host.hasReader) {
            return true;
        }
        if (faults_.readFails) {
            // Settled once the reader has had its failure and come back.
            return host.failingSince != 0 && host.calls > host.failingSince;
        }
        return host.queue.empty() && !host.handOffPending;
    });
}

void EmulatedBridge::onClockStep() {
    std::lock_guard lock(mutex_);
    catchUpNow();
    startTransmitter();
}

void EmulatedBridge::runKernel() {
    std::unique_lock lock(mutex_);
    while (!kernelStopping_) {
        if (pendingOutput_.empty()) {
            kernelWake_.wait(lock);
            continue;
        }
        catchUpNow();
        startTransmitter();
        kernelWake_.wait_for(lock, kReportInterval);
    }
}

bool EmulatedBridge::awaitReaders(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, SteadyClock::now() + bound, [this] { return hostsSettled(); });
}

// --- Host side --------------------------------------------------------------------

std::optional<uint64_t> EmulatedBridge::attachHost(uint32_t session) {
    std::lock_guard lock(mutex_);
    if (!live(session)) {
        return std::nullopt;
    }
    catchUpNow();
    hosts_[++lastHost_] = Host{};
    return lastHost_;
}

void EmulatedBridge::markReader(uint64_t host) {
    std::lock_guard lock(mutex_);
    if (const auto it = hosts_.find(host); it != hosts_.end()) {
        it->second.hasReader = true;
    }
}

bool EmulatedBridge::detachHostAfterTransfer(uint64_t host) {
    std::lock_guard lock(mutex_);
    catchUpNow();
    startTransmitter();
    const bool onItsWay =
        std::any_of(pendingOutput_.begin(), pendingOutput_.end(),
                    [&](const PendingOutput& pending) { return pending.host == host; });
    if (onItsWay) {
        closingHosts_.insert(host);
        if (const auto it = hosts_.find(host); it != hosts_.end()) {
            it->second.hasReader = false;
            it->second.queue.clear();
        }
    }
    return onItsWay;
}

void EmulatedBridge::detachHost(uint64_t host) {
    std::lock_guard lock(mutex_);
    catchUpNow();
    hosts_.erase(host);
    staleHosts_.erase(host);
    changed_.notify_all();
}

int EmulatedBridge::writeReport(uint32_t session, std::span<const uint8_t> report) {
    // The kernel's own writes, outside any host's queue.
    const uint64_t ticket = submitOutput(session, 0, report);
    if (ticket == 0) {
        return -1;
    }
    std::unique_lock lock(mutex_);
    for (;;) {
        if (const auto it = outputOutcomes_.find(ticket); it != outputOutcomes_.end()) {
            const bool taken = it->second;
            outputOutcomes_.erase(it);
            return taken ? static_cast<int>(report.size()) : -1;
        }
        // Time passes for the chip as for the caller; a manual clock moves on.
        lock.unlock();
        clock_->sleepFor(kReportInterval);
        lock.lock();
        catchUpNow();
        startTransmitter();
    }
}

uint64_t EmulatedBridge::submitOutput(uint32_t session, uint64_t host,
                                      std::span<const uint8_t> report) {
    std::lock_guard lock(mutex_);
    if (!live(session) || report.empty() || report[0] < kFirstDataReport ||
        report[0] > kLastDataReport) {
        return 0;
    }
    catchUpNow();
    const auto declared = layout_.output.find(report[0]);
    if (declared == layout_.output.end() || report.size() != declared->second + 1) {
        return 0; // the chip stalls a report of another length
    }
    const uint64_t ticket = ++lastOutputTicket_;
    pendingOutput_.push_back({session, host, ticket, {report.begin(), report.end()}, std::nullopt});
    if (!clock_->isManual()) {
        if (!kernel_.joinable()) {
            kernel_ = std::thread([this] { runKernel(); });
        }
        kernelWake_.notify_all();
    }
    // The chip NAKs the report until its TX FIFO has room.
    startTransmitter();
    return ticket;
}

std::optional<bool> EmulatedBridge::outputOutcome(uint64_t ticket) {
    std::lock_guard lock(mutex_);
    catchUpNow();
    startTransmitter();
    const auto it = outputOutcomes_.find(ticket);
    if (it == outputOutcomes_.end()) {
        return std::nullopt;
    }
    const bool taken = it->second;
    outputOutcomes_.erase(it);
    return taken;
}

int EmulatedBridge::readReport(uint64_t hostId, std::span<uint8_t> report, int timeoutMs) {
    std::unique_lock lock(mutex_);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto it = hosts_.find(hostId);
        if (it == hosts_.end() || !plugged_) {
            return -1;
        }
        Host& host = it->second;
        ++host.calls;
        host.handOffPending = false;
        if (faults_.readFails) {
            host.failingSince = host.failingSince != 0 ? host.failingSince : host.calls;
            changed_.notify_all();
            return -1;
        }
        host.failingSince = 0;
        if (!clock_->isManual()) {
            catchUpNow();
        }
        if (!host.queue.empty()) {
            const std::vector<uint8_t> next = std::move(host.queue.front());
            host.queue.pop_front();
            const std::size_t length = std::min(next.size(), report.size());
            std::copy_n(next.begin(), length, report.begin());
            host.handOffPending = host.hasReader;
            return static_cast<int>(length);
        }
        // A step of a manual clock may be waiting for this reader.
        changed_.notify_all();
        const auto now = SteadyClock::now();
        if (timeoutMs <= 0 || now >= deadline) {
            return 0;
        }
        auto wake = deadline;
        if (!clock_->isManual()) {
            if (const auto next = nextEvent()) {
                wake = std::min(wake, now + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::max(*next - clock_->now(), Duration(0))));
            }
        }
        changed_.wait_until(lock, wake);
    }
}

void EmulatedBridge::receiveOnUart(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    catchUpNow();
    startTransmitter();
    if (!uartEnabled_) {
        return;
    }
    scheduleOnRxLine(bytes, clock_->now());
}

} // namespace sim
