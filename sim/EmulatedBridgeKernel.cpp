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
    std::lock_guard lock(m_mutex);
    return !m_staleHosts.empty();
}

// --- Time -----------------------------------------------------------------------

EmulatedBridge::Duration EmulatedBridge::byteTime() const {
    return byteTimeOnLine(m_config);
}

void EmulatedBridge::scheduleOnRxLine(std::span<const uint8_t> bytes, Duration from) {
    const Duration perByte = byteTime();
    Duration at = std::max(m_rxLineFreeAt, from);
    for (const uint8_t byte : bytes) {
        at += perByte;
        m_rxLine.emplace_back(at, byte);
    }
    m_rxLineFreeAt = at;
}

void EmulatedBridge::moveArrived(Duration until) {
    while (!m_rxLine.empty() && m_rxLine.front().first <= until) {
        if (m_rx.size() < kFifoSize) {
            m_rx.push_back(m_rxLine.front().second);
        } else {
            m_overrun = true;
            ++m_overrunBytes;
        }
        m_rxLine.pop_front();
    }
}

void EmulatedBridge::sendInputReport() {
    const std::size_t count =
        m_behaviour.slowTalker ? 1 : std::min<std::size_t>(kMaxDataPerReport, m_rx.size());
    std::vector<uint8_t> report(m_behaviour.inputReportsPadded ? kInputReportSize : count + 1, 0);
    report[0] = static_cast<uint8_t>(count);
    std::copy_n(m_rx.begin(), count, report.begin() + 1);
    m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(count));
    deliverInput(report);
}

void EmulatedBridge::deliverInput(const std::vector<uint8_t>& report) {
    // hid-core passes on only the ids the descriptor declares, and drops a
    // report shorter than declared.
    const auto declared = report.empty() ? m_layout.input.end() : m_layout.input.find(report[0]);
    if (declared == m_layout.input.end() || report.size() < declared->second + 1) {
        ++m_filteredReports;
        return;
    }
    // hidraw hands every report to every open file; a full queue drops it.
    for (auto& [id, host] : m_hosts) {
        if (m_closingHosts.contains(id)) {
            continue;
        }
        if (host.queue.size() >= kHostInputReports) {
            ++m_droppedReports;
        } else {
            host.queue.push_back(report);
        }
    }
    m_changed.notify_all();
}

void EmulatedBridge::injectInputReport(std::span<const uint8_t> report) {
    std::lock_guard lock(m_mutex);
    catchUpNow();
    if (m_plugged) {
        deliverInput({report.begin(), report.end()});
    }
}

EmulatedBridge::Duration EmulatedBridge::frameAfter(Duration time) {
    return Duration((time / kReportInterval + 1) * kReportInterval);
}

std::optional<EmulatedBridge::Duration> EmulatedBridge::nextOutputEvent() const {
    if (m_pendingOutput.empty()) {
        return std::nullopt;
    }
    // The endpoint carries one transaction a frame: a report handed over
    // goes in the frame under way if the endpoint has had none in it, else
    // in the first free one, and is taken or NAKed as that frame ends.
    // The kernel in front of a served chip moves its own reports at its
    // own pace: the chip sees each as it comes, and again each interval
    // while it NAKs it.
    const PendingOutput& front = m_pendingOutput.front();
    Duration at = front.paced ? std::max(m_outputFrameFreeAt, frameAfter(front.handedAt))
                              : std::max(front.handedAt, front.offerAgainAt);
    if (front.giveUpAt) {
        at = std::min(at, *front.giveUpAt);
    }
    return at;
}

void EmulatedBridge::catchUp(Duration time) {
    // The output transactions fall between the chip's other events: each
    // finds the TX FIFO as it is at its own frame.
    for (auto at = nextOutputEvent(); at && *at <= time; at = nextOutputEvent()) {
        runChipUntil(std::max(*at, m_ranUntil));
        offerOutput(*at);
        startTransmitter();
    }
    runChipUntil(time);
}

void EmulatedBridge::runChipUntil(Duration time) {
    if (time <= m_ranUntil) {
        return;
    }
    while (!m_txDone.empty() && m_txDone.front() <= time) {
        m_txDone.pop_front();
    }

    if (m_hosts.empty()) {
        // Nobody polls the endpoint: the RX FIFO fills.
        moveArrived(time);
    } else {
        Duration slot = Duration((m_ranUntil / kReportInterval + 1) * kReportInterval);
        while (slot <= time) {
            if (m_rx.empty()) {
                if (m_rxLine.empty() || m_rxLine.front().first > time) {
                    break;
                }
                // Idle until the next byte lands: skip to its slot.
                const Duration arrival = m_rxLine.front().first;
                const Duration arrivalSlot =
                    (arrival + kReportInterval - Duration(1)) / kReportInterval * kReportInterval;
                slot = std::max(slot, arrivalSlot);
                if (slot > time) {
                    break;
                }
            }
            moveArrived(slot);
            if (!m_rx.empty()) {
                sendInputReport();
            }
            slot += kReportInterval;
        }
        moveArrived(time);
    }
    m_ranUntil = time;
    m_changed.notify_all();
}

void EmulatedBridge::endFrontTransfer(bool taken) {
    const PendingOutput front = std::move(m_pendingOutput.front());
    m_pendingOutput.pop_front();
    m_outputOutcomes[front.ticket] = taken;
    if (front.lockToken != 0) {
        m_hidrawLock->endTransfer(front.lockToken);
    }
    if (!taken) {
        std::erase_if(m_pendingOutput, [&](const PendingOutput& other) {
            if (other.host != front.host) {
                return false;
            }
            m_outputOutcomes[other.ticket] = false;
            return true;
        });
    }
    const bool hostDone =
        std::none_of(m_pendingOutput.begin(), m_pendingOutput.end(),
                     [&](const PendingOutput& other) { return other.host == front.host; });
    if (hostDone && m_closingHosts.erase(front.host) != 0) {
        m_hosts.erase(front.host);
    }
    startFrontTransfer();
    m_changed.notify_all();
}

void EmulatedBridge::startFrontTransfer() {
    if (m_pendingOutput.empty() || m_pendingOutput.front().giveUpAt) {
        return;
    }
    // hidraw takes its lock for reading before it submits the transfer, and
    // not while an open or a close waits for it; the USB timeout runs from
    // the submission.
    PendingOutput& front = m_pendingOutput.front();
    if (m_hidrawLock) {
        front.lockToken = m_hidrawLock->startTransfer();
        if (front.lockToken == 0) {
            return;
        }
    }
    front.giveUpAt = m_ranUntil + kUsbWriteTimeout;
}

void EmulatedBridge::offerOutput(Duration at) {
    PendingOutput& pending = m_pendingOutput.front();
    if (!live(pending.session) || (pending.giveUpAt && at >= *pending.giveUpAt)) {
        endFrontTransfer(false);
        return;
    }
    (pending.paced ? m_outputFrameFreeAt : pending.offerAgainAt) = at + kReportInterval;
    if (!pending.giveUpAt) {
        // Held back by an open or a close until now: the transfer goes in a
        // later frame, once it has started.
        startFrontTransfer();
        return;
    }
    const auto data = decodeDataReport(pending.report);
    if (m_faults.outputNaked || txFifoLevel() + data.size() > kFifoSize) {
        pending.nakedSince = pending.nakedSince.value_or(at);
        return; // the chip NAKs it; the next frame offers it again
    }
    if (pending.nakedSince) {
        m_longestNak = std::max(m_longestNak, at - *pending.nakedSince);
    }
    m_dataReports.push_back(pending.report);
    m_tx.insert(m_tx.end(), data.begin(), data.end());
    endFrontTransfer(true);
}

void EmulatedBridge::startTransmitter() {
    if (!m_uartEnabled || m_faults.writeTimesOut || m_tx.empty() ||
        (m_config.flowControl != 0 && m_faults.ctsOff)) {
        return;
    }
    // Each byte's time on the line is known as soon as it may go, so the
    // peer hears it now and its answer is put on the line behind it. Any
    // thread that runs the chip's time gets here (host calls and readers,
    // clock steps, the kernel's thread), always under the chip's mutex, at
    // the time the chip has run to.
    const Duration perByte = byteTime();
    Duration at = std::max(m_txLineFreeAt, m_ranUntil);
    const std::vector<uint8_t> sent(m_tx.begin(), m_tx.end());
    m_tx.clear();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        at += perByte;
        m_txDone.push_back(at);
    }
    m_txLineFreeAt = at;
    m_transmitted.insert(m_transmitted.end(), sent.begin(), sent.end());
    if (m_peer) {
        scheduleOnRxLine(m_peer->receive(sent, m_config), at);
    }
}

std::size_t EmulatedBridge::txFifoLevel() const {
    return m_faults.writeTimesOut ? kFifoSize : m_tx.size() + m_txDone.size();
}

std::optional<EmulatedBridge::Duration> EmulatedBridge::nextEvent() const {
    // Output reports on their way are the kernel's thread's to offer; once
    // the chip takes one, its bytes are on the line and count here.
    if (!m_txDone.empty() || !m_rxLine.empty() || (!m_rx.empty() && !m_hosts.empty())) {
        return Duration((m_ranUntil / kReportInterval + 1) * kReportInterval);
    }
    return std::nullopt;
}

bool EmulatedBridge::hostsSettled() const {
    return std::all_of(m_hosts.begin(), m_hosts.end(), [this](const auto& entry) {
        const Host& host = entry.second;
        if (!host.hasReader) {
            return true;
        }
        if (m_faults.readFails) {
            // Settled once the reader has had its failure and come back.
            return host.failingSince != 0 && host.calls > host.failingSince;
        }
        return host.queue.empty() && !host.handOffPending;
    });
}

void EmulatedBridge::onClockStep() {
    std::lock_guard lock(m_mutex);
    catchUpNow();
    startTransmitter();
}

void EmulatedBridge::runKernel() {
    std::unique_lock lock(m_mutex);
    while (!m_kernelStopping) {
        if (m_pendingOutput.empty()) {
            m_kernelWake.wait(lock);
            continue;
        }
        catchUpNow();
        startTransmitter();
        // Wakes for the next frame the endpoint has a transaction in.
        const Duration until = nextOutputEvent().value_or(m_ranUntil + kReportInterval);
        m_kernelWake.wait_for(lock, std::max(until - m_clock->now(), Duration(0)));
    }
}

bool EmulatedBridge::awaitReaders(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, SteadyClock::now() + bound,
                                [this] { return hostsSettled(); });
}

// --- Host side --------------------------------------------------------------------

std::optional<uint64_t> EmulatedBridge::attachHost(uint32_t session) {
    std::lock_guard lock(m_mutex);
    if (!live(session)) {
        return std::nullopt;
    }
    catchUpNow();
    m_hosts[++m_lastHost] = Host{};
    return m_lastHost;
}

void EmulatedBridge::markReader(uint64_t host) {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_hosts.find(host); it != m_hosts.end()) {
        it->second.hasReader = true;
    }
}

bool EmulatedBridge::detachHostAfterTransfer(uint64_t host) {
    std::lock_guard lock(m_mutex);
    catchUpNow();
    startTransmitter();
    const bool onItsWay =
        std::any_of(m_pendingOutput.begin(), m_pendingOutput.end(),
                    [&](const PendingOutput& pending) { return pending.host == host; });
    if (onItsWay) {
        m_closingHosts.insert(host);
        if (const auto it = m_hosts.find(host); it != m_hosts.end()) {
            it->second.hasReader = false;
            it->second.queue.clear();
        }
    }
    return onItsWay;
}

void EmulatedBridge::detachHost(uint64_t host) {
    std::lock_guard lock(m_mutex);
    catchUpNow();
    m_hosts.erase(host);
    m_staleHosts.erase(host);
    m_changed.notify_all();
}

int EmulatedBridge::writeReport(uint32_t session, std::span<const uint8_t> report) {
    // The kernel's own writes, outside any host's queue.
    const uint64_t ticket = submitOutput(session, 0, report, false);
    if (ticket == 0) {
        return -1;
    }
    std::unique_lock lock(m_mutex);
    catchUpNow();
    startTransmitter();
    for (;;) {
        if (const auto it = m_outputOutcomes.find(ticket); it != m_outputOutcomes.end()) {
            const bool taken = it->second;
            m_outputOutcomes.erase(it);
            return taken ? static_cast<int>(report.size()) : -1;
        }
        // Time passes for the chip as for the caller; a manual clock moves on.
        lock.unlock();
        m_clock->sleepFor(kReportInterval);
        lock.lock();
        catchUpNow();
        startTransmitter();
    }
}

uint64_t EmulatedBridge::submitOutput(uint32_t session, uint64_t host,
                                      std::span<const uint8_t> report) {
    return submitOutput(session, host, report, true);
}

uint64_t EmulatedBridge::submitOutput(uint32_t session, uint64_t host,
                                      std::span<const uint8_t> report, bool paced) {
    std::lock_guard lock(m_mutex);
    if (!live(session) || report.empty() || report[0] < kFirstDataReport ||
        report[0] > kLastDataReport) {
        return 0;
    }
    catchUpNow();
    const auto declared = m_layout.output.find(report[0]);
    if (declared == m_layout.output.end() || report.size() != declared->second + 1) {
        return 0; // the chip stalls a report of another length
    }
    std::size_t onItsWay = decodeDataReport(report).size();
    for (const PendingOutput& pending : m_pendingOutput) {
        onItsWay += decodeDataReport(pending.report).size();
    }
    const std::size_t level = txFifoLevel() + onItsWay;
    m_outputBeyondRoom +=
        level > kFifoSize ? std::min(level - kFifoSize, decodeDataReport(report).size()) : 0;
    const uint64_t ticket = ++m_lastOutputTicket;
    PendingOutput pending;
    pending.session = session;
    pending.host = host;
    pending.ticket = ticket;
    pending.report.assign(report.begin(), report.end());
    pending.handedAt = m_ranUntil;
    pending.paced = paced;
    m_pendingOutput.push_back(std::move(pending));
    startFrontTransfer();
    if (!m_clock->isManual()) {
        if (!m_kernel.joinable()) {
            m_kernel = std::thread([this] { runKernel(); });
        }
        m_kernelWake.notify_all();
    }
    return ticket;
}

std::optional<bool> EmulatedBridge::outputOutcome(uint64_t ticket) {
    std::lock_guard lock(m_mutex);
    catchUpNow();
    startTransmitter();
    const auto it = m_outputOutcomes.find(ticket);
    if (it == m_outputOutcomes.end()) {
        return std::nullopt;
    }
    const bool taken = it->second;
    m_outputOutcomes.erase(it);
    return taken;
}

int EmulatedBridge::readReport(uint64_t hostId, std::span<uint8_t> report, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto it = m_hosts.find(hostId);
        if (it == m_hosts.end() || !m_plugged) {
            return -1;
        }
        Host& host = it->second;
        ++host.calls;
        host.handOffPending = false;
        if (m_faults.readFails) {
            host.failingSince = host.failingSince != 0 ? host.failingSince : host.calls;
            m_changed.notify_all();
            return -1;
        }
        host.failingSince = 0;
        if (!m_clock->isManual()) {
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
        m_changed.notify_all();
        const auto now = SteadyClock::now();
        if (timeoutMs <= 0 || now >= deadline) {
            return 0;
        }
        auto wake = deadline;
        if (!m_clock->isManual()) {
            if (const auto next = nextEvent()) {
                wake = std::min(wake, now + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::max(*next - m_clock->now(), Duration(0))));
            }
        }
        m_changed.wait_until(lock, wake);
    }
}

void EmulatedBridge::receiveOnUart(std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    catchUpNow();
    startTransmitter();
    if (!m_uartEnabled) {
        return;
    }
    scheduleOnRxLine(bytes, m_clock->now());
}

} // namespace sim
