// One open bridge: its connection, the reader thread that drains it, what
// the reader took, the TX FIFO count, and the report exchanges that the
// calls on the bridge make.
#pragma once

#include "bridge/HidTransport.h"
#include "bridge/HidUart.h"
#include "bridge/ReportCodec.h"
#include "bridge/ReportDescriptor.h"
#include "bridge/TxFifoCount.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bridge::detail {

using Duration = HidClock::Duration;
using std::chrono::milliseconds;

constexpr uint32_t kDefaultReadTimeoutMs = 1000;
constexpr uint32_t kDefaultWriteTimeoutMs = 1000;

// What the reader of a handle has taken from the bridge. hidraw keeps only 64
// input reports per open file, and a bridge sends one a millisecond while
// data comes, so the program's own pauses (500 ms after connecting, 250 ms
// per command, a message box) would lose data without a reader of our own.
// 256 KiB hold 2.6 s at the chip's top rate of 1,000,000 baud and 22 s at
// 115200 baud: longer than any pause of the program, small for a desktop.
constexpr std::size_t kReceiveBufferBytes = 256 * 1024;
// How long one read of the reader waits; bounds how long a close waits for
// the reader to stop.
constexpr int kReaderWaitMs = 50;
// How long the reader rests after it emptied the input queue. hidraw keeps
// 63 reports, 63 ms at one a millisecond: resting 10 ms leaves a wide margin
// and saves a wake-up per report.
constexpr milliseconds kReaderRest{10};
// A failed read (a bridge gone, an I/O error) fails again at once: the
// reader pauses before it tries again instead of spinning.
constexpr milliseconds kReaderRetry{20};
// A report the FIFO count vouched for goes through within a few report
// intervals. One still in the kernel after this is NAKed by the chip: no
// further report is handed over behind it, so that at most one write at a
// time holds the kernel (and its lock shared by every hidraw device).
constexpr milliseconds kOutputGrace{20};

struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<uint8_t> bytes;
    // The last read of the reader failed; cleared by one that succeeds.
    std::atomic<bool> failed = false;
    uint32_t overflowBytes = 0;
    uint32_t chipOverruns = 0;
    // Callers waiting in HidUart_Read: the reader does not rest meanwhile.
    int waitingCallers = 0;
};

// A report handed to the kernel whose end has not been seen yet.
struct HandedReport {
    std::size_t bytes = 0;
    // The write that handed it over.
    uint64_t write = 0;
};

// Why a handle takes no more output reports.
enum class OutputRefusal {
    None,
    // A held report failed while the chip showed its FIFO full (the peer
    // holds CTS off): reports go again once the chip shows it empty.
    UntilDrained,
    // A held report failed while the chip showed room: its OUT endpoint is
    // stuck, and every report handed over would hold the kernel (and the
    // lock every hidraw device shares) for 5 s. Only a new open tries again.
    UntilReopened,
};

struct OpenBridge {
    // Serialises the calls on one handle; each runs its report exchange whole.
    // The reader never takes it.
    std::mutex mutex;
    // Null once closed: a call that found the bridge just before Close took
    // it out of the registry then sees a closed handle.
    std::unique_ptr<HidConnection> connection;
    const HidDeviceInfo info;
    const report::ReportLayout layout;
    uint32_t readTimeoutMs = kDefaultReadTimeoutMs;
    uint32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    // What may wait in the chip's TX FIFO. A report goes to the kernel only
    // when the count vouches for its room: one the chip cannot take would
    // block in the kernel for 5 s, holding the lock that every hidraw device
    // shares, and go out whenever the chip takes it.
    TxFifoCount txCount;
    // When the last report was handed to the kernel.
    Duration lastHandOverAt{0};
    // Reports handed over and not yet seen to end, oldest first: transfers
    // end in the order they were handed over.
    std::deque<HandedReport> onItsWay;
    // Counts the writes, so that a failure tells whose reports it dropped.
    uint64_t writeNumber = 0;
    // Bytes of the current write handed over and then dropped by a failure.
    std::size_t lostOfThisWrite = 0;
    // A report has been held past kOutputGrace since the last hand-over.
    bool heldSinceHandOver = false;
    OutputRefusal refusal = OutputRefusal::None;
    Received received;
    std::atomic<bool> stopping{false};
    std::thread reader;

    OpenBridge(std::unique_ptr<HidConnection> c, HidDeviceInfo i, report::ReportLayout l)
        : connection(std::move(c)), info(std::move(i)), layout(std::move(l)) {}
    ~OpenBridge() { stopReader(); }
    OpenBridge(const OpenBridge&) = delete;
    OpenBridge& operator=(const OpenBridge&) = delete;

    void startReader() {
        connection->readerStarted();
        reader = std::thread([this] { runReader(); });
    }

    void stopReader() {
        {
            std::lock_guard lock(received.mutex);
            stopping = true;
        }
        received.changed.notify_all();
        if (reader.joinable()) {
            reader.join();
        }
    }

    // The declared length of a report, id included.
    std::size_t declaredLength(report::ReportType type, uint8_t id) const {
        const auto& reports = layout.of(type);
        const auto it = reports.find(id);
        return it == reports.end() ? 0 : it->second + 1;
    }

private:
    // Only reports 0x01 to 0x3F carry UART data, and only those the device
    // declares; the kernel passes on any input report the descriptor has.
    bool isDataReport(uint8_t id) const {
        return id >= report::kFirstDataReport && id <= report::kLastDataReport &&
               declaredLength(report::ReportType::Input, id) > 0;
    }

    void runReader() {
        std::array<uint8_t, report::kInputReportSize> input{};
        // Reports come in bursts: after one, the queue is read without
        // waiting until it is empty, then the reader rests.
        bool inBurst = false;
        while (!stopping) {
            const int length = connection->read(input, inBurst ? 0 : kReaderWaitMs);
            if (length == 0) {
                if (received.failed) {
                    // A read that ends in its timeout found the device well.
                    std::lock_guard lock(received.mutex);
                    received.failed = false;
                }
                if (inBurst) {
                    std::unique_lock lock(received.mutex);
                    received.changed.wait_for(lock, kReaderRest, [this] {
                        return stopping.load() || received.waitingCallers > 0;
                    });
                }
                inBurst = false;
                continue;
            }
            inBurst = length > 0;
            std::unique_lock lock(received.mutex);
            if (length < 0) {
                received.failed = true;
                received.changed.notify_all();
                received.changed.wait_for(lock, kReaderRetry, [this] { return stopping.load(); });
                continue;
            }
            received.failed = false;
            if (!isDataReport(input[0])) {
                continue;
            }
            const auto data = report::decodeDataReport(
                std::span(input).first(std::min<std::size_t>(length, input.size())));
            const std::size_t room = kReceiveBufferBytes - received.bytes.size();
            const std::size_t kept = std::min(room, data.size());
            received.bytes.insert(received.bytes.end(), data.begin(), data.begin() + kept);
            if (kept < data.size()) {
                const uint64_t lost = uint64_t{received.overflowBytes} + (data.size() - kept);
                received.overflowBytes =
                    static_cast<uint32_t>(std::min<uint64_t>(lost, UINT32_MAX));
            }
            received.changed.notify_all();
        }
    }
};

// Sent at the length the descriptor declares: firmware may stall on, or
// ignore, any other.
bool setFeature(OpenBridge& bridge, std::vector<uint8_t> report);

// Report 0x42, with the chip's overrun flag counted: reading the report
// clears the flag, so every read of it must count it.
std::optional<report::UartStatus> uartStatus(OpenBridge& bridge);

// Looks at the kernel's progress with the reports handed over: those that
// ended leave `onItsWay`; a failure forgets the FIFO count, counts what the
// current write lost, and decides how long the handle refuses output.
HidConnection::OutputProgress lookAtOutput(OpenBridge& bridge);

// Bytes of the reports handed over and not yet seen to end.
std::size_t bytesOnTheirWay(const OpenBridge& bridge);

// Asks the chip how full its TX FIFO is, and settles the count with it and
// the reports on their way. The chip's own word; nullopt when it did not
// answer.
std::optional<std::size_t> askTxFifo(OpenBridge& bridge);

// Lets the chip send what its TX FIFO holds, for at most the line time of
// that (disabling the UART may drop the FIFO). A report still in the kernel
// counts too, as it would go into the FIFO. Returns the bytes left behind:
// those the chip still held at the last look and those still in the kernel.
std::size_t awaitTxEmpty(OpenBridge& bridge);

// Waits until the TX FIFO has room for `bytes`: by the library's own count
// while it vouches for it, otherwise by the chip's word (report 0x42), asked
// no sooner than the line can make room and ever less often while the chip
// has none, and only with no report on its way (its answer could not count
// it yet). A report that the kernel still offers after kOutputGrace is
// NAKed: nothing more is handed over until it went through, and the next
// ask backs off. A failed report of an earlier call (which said so, "timed
// out") fails this call only when reports of its own were dropped behind it.
// A handle that refuses output (see OutputRefusal) times out.
HID_UART_STATUS awaitTxRoom(OpenBridge& bridge, std::size_t bytes, std::size_t wanted,
                            Duration deadline);

// Waits for the kernel to end the transfers handed over, until `until`;
// fails when one of the current write's was dropped.
HID_UART_STATUS awaitVerdict(OpenBridge& bridge, Duration until);

} // namespace bridge::detail
