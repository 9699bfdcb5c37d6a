// An emulated bridge chip as the host meets it through hidraw: it answers the
// HID reports as a real bridge does and moves UART data between its FIFOs and
// whatever is wired to its UART, over the time of the bench's clock.
//
// What the last hop does, as hidraw and the chip do it:
// - bytes travel on the UART at the configured baud rate, both ways;
// - the chip sends at most one input report per millisecond (the endpoint's
//   interval) with the bytes that arrived since the last, while a host has
//   the bridge open; otherwise its 480-byte RX FIFO fills and overruns, which
//   report 0x42 tells;
// - every open handle has its own queue of 63 input reports; a report that
//   finds the queue full is dropped, and so is one whose id the descriptor
//   does not declare or that is shorter than declared, as the kernel does;
// - the OUT endpoint carries one transaction a frame (its interval): one
//   output report a millisecond at most, offered again each frame while the
//   chip NAKs it;
// - an output report that the chip cannot take is offered by the kernel
//   until its USB timeout (5 s) and then fails; a write never returns 0, and
//   one whose caller stops waiting leaves its report on the way;
// - a Set Feature must have the length that the report descriptor declares;
// - the report descriptor is readable, and enumeration lists the bridge once
//   per top-level collection.
// Host calls may come from several threads; one mutex guards the chip. Time
// passes for the chip whether or not a host keeps up: nothing here waits for
// a host's reader, and on the machine's time a thread of the kernel's offers
// the output reports handed over, whether or not anybody looks.
#pragma once

#include "bridge/HidTransport.h"
#include "bridge/HidUart.h"
#include "bridge/ReportCodec.h"
#include "bridge/ReportDescriptor.h"
#include "sim/EmulatorClock.h"
#include "sim/HidrawLock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// The far end of the bridge's UART.
class UartPeer {
public:
    virtual ~UartPeer() = default;
    // Bytes that the bridge sent, with the line settings it sent them at.
    // Returns what the peer sends back; it goes out on the line at once,
    // byte after byte at the baud rate.
    virtual std::vector<uint8_t> receive(std::span<const uint8_t> bytes,
                                         const bridge::report::UartConfig& config) = 0;
};

struct BridgeIdentity {
    std::string serialNumber;
    std::string product;
    std::string manufacturer;
    std::string path;
    uint16_t vendorId = bridge::report::kVendorId;
    uint16_t productId = bridge::report::kProductIdUart;
    uint8_t partNumber = bridge::report::kPartNumberUart;
};

enum class ConfigField { BaudRate, DataBits, Parity, StopBits, FlowControl };

// Where bridges differ, as firmware or a peer makes them differ. The
// defaults are the bridge we expect.
struct BridgeBehaviour {
    // The peer talks byte by byte: every byte comes in an input report of
    // its own.
    bool slowTalker = false;
    // A Set Feature of another length than the declared one is taken and
    // ignored instead of stalled.
    bool ignoresMisSizedSets = false;
    // The points still open about the real chip, each as the emulated chip
    // does it by default and as firmware might do it instead, so that the
    // doctor can be shown every answer it must recognise.
    // Byte order of the FIFO counts in report 0x42.
    bool fifoCountsMsbFirst = bridge::report::kFifoCountsMsbFirst;
    // Input reports padded to the report buffer, or as long as their bytes.
    bool inputReportsPadded = bridge::report::kInputReportsPadded;
    // What report 0x50 reads back after a baud rate outside 300..1,000,000
    // was set; unset, the rate is stored as sent.
    std::optional<uint32_t> outOfRangeBaudReadBack;
};

// Set by a test while the library's reader thread runs; the two that thread
// reads are atomic. The others are read only by calls from the thread that
// sets them.
struct BridgeFaults {
    // The chip takes no output report: its TX FIFO stays full, as when the
    // peer holds CTS off. A write blocks for the USB timeout, then fails.
    std::atomic<bool> writeTimesOut = false;
    // The chip NAKs every output report though its TX FIFO has room, as
    // firmware that stopped serving its OUT endpoint does; report 0x42 still
    // tells the FIFO as it is. A report handed over blocks in the kernel.
    std::atomic<bool> outputNaked = false;
    std::atomic<bool> readFails = false;
    // Report 0x42 tells this share of what the TX FIFO holds, as firmware
    // whose count runs low does: 1 tells it as it is, 0 always as empty.
    std::atomic<double> txCountShare = 1.0;
    // The peer holds CTS off: with hardware flow control on, the chip puts
    // no further byte on the line, and its TX FIFO fills.
    std::atomic<bool> ctsOff = false;
    // Get of report 0x50 answers with this field changed from what was set.
    std::optional<ConfigField> configReadBackDiffers;
    // Set of report 0x41 to "disabled" fails, so closing fails.
    bool disableFails = false;
    // Set of report 0x41 to "enabled" is taken and ignored, as firmware that
    // does not like a Set may do.
    bool enableIgnored = false;
    // Opening is refused as a permission problem.
    bool accessDenied = false;
    // Control requests (Get and Set Feature) get no answer until released
    // with EmulatedBridge::setControlStalled, or fail at the USB timeout.
    std::atomic<bool> controlStalled = false;
    // Get or Set of these feature reports stalls, as on firmware that has a
    // fault in that request.
    std::set<uint8_t> stalledGets;
    std::set<uint8_t> stalledSets;
};

class EmulatedBridge {
public:
    static constexpr uint8_t kDeviceVersion = 1;
    // hidraw's queue of input reports per open file: a ring of 64 slots
    // that keeps at most 63.
    static constexpr std::size_t kHostInputReports = 63;
    // The endpoint's polling interval: at most one input report per period.
    static constexpr std::chrono::milliseconds kReportInterval{1};
    // The kernel's timeout for an interrupt OUT transfer.
    static constexpr std::chrono::seconds kUsbWriteTimeout{5};
    // After power-up and reset.
    static constexpr bridge::report::UartConfig kDefaultConfig = bridge::report::kPowerUpConfig;

    EmulatedBridge(BridgeIdentity identity, std::shared_ptr<EmulatorClock> clock);
    ~EmulatedBridge();
    EmulatedBridge(const EmulatedBridge&) = delete;
    EmulatedBridge& operator=(const EmulatedBridge&) = delete;

    // The lock all hidraw devices of the machine share: a transfer of an
    // output report holds it for reading while the chip NAKs. Without one,
    // transfers hold nothing (a real kernel in front keeps its own).
    void shareHidrawLock(std::shared_ptr<HidrawLock> lock);
    const std::shared_ptr<HidrawLock>& hidrawLock() const { return m_hidrawLock; }

    const BridgeIdentity& identity() const { return m_identity; }
    bridge::HidDeviceInfo info() const;
    EmulatorClock& clock() const { return *m_clock; }

    bool plugged() const;
    // Unplugging ends every session: connections opened before stay dead
    // even after the bridge is plugged in again. Either takes the hidraw
    // lock for writing, as hidraw_disconnect and hidraw_connect do, without
    // the caller waiting for it.
    void setPlugged(bool plugged);
    // The hidraw node the bridge is at now: identity().path until it is
    // moved.
    std::string path() const { return locked(m_path); }
    // A handle of an ended session is still open: its node is not free.
    bool nodeHeldByStaleHandle() const;
    // Where the kernel puts the bridge when it comes back while its old
    // node is held; only while it is unplugged.
    void moveToNode(std::string path);
    // Changes whenever the chip drops off the bus (unplug, reset).
    uint32_t session() const;

    BridgeFaults& faults() { return m_faults; }
    const BridgeFaults& faults() const { return m_faults; }
    // Back to a chip without faults.
    void clearFaults();
    BridgeBehaviour& behaviour() { return m_behaviour; }

    // The descriptor the chip serves; replacing it takes effect for the
    // next listing and the next Set.
    std::vector<uint8_t> reportDescriptor() const;
    void setReportDescriptor(std::vector<uint8_t> descriptor);
    // How often enumeration lists the bridge.
    int listings() const;

    void attachPeer(std::shared_ptr<UartPeer> peer);
    std::shared_ptr<UartPeer> peer() const;

    // Host side, with HidConnection's results. A host opens a queue of its
    // own for input reports and reads from it; `session` is the one the host
    // opened in, so that a stale handle fails.
    std::optional<uint64_t> attachHost(uint32_t session);
    void detachHost(uint64_t host);
    // A host closed while its own output report is still on its way: the
    // host goes once the transfer ends, as the handle's writer closes it
    // then. False when nothing of it is on its way.
    bool detachHostAfterTransfer(uint64_t host);
    // A thread reads this host's queue without pause from now on.
    void markReader(uint64_t host);
    int setFeature(uint32_t session, std::span<const uint8_t> report);
    int getFeature(uint32_t session, std::span<uint8_t> report);
    // The kernel's own write, for a chip served to a real kernel that
    // moves the reports at its bus's pace: blocks until the chip takes the
    // report, or fails at the USB timeout.
    int writeReport(uint32_t session, std::span<const uint8_t> report);
    // Hands the report to the kernel, behind those handed over before: each
    // is offered to the chip in turn, one a frame of the endpoint, until it
    // has room, or dropped when its own USB timeout (counted from when its
    // transfer starts) ends. Reports
    // of the same `host` queued behind a dropped one are dropped with it,
    // as the library's writer does. Returns the report's ticket, 0 when the
    // kernel refuses it at once.
    uint64_t submitOutput(uint32_t session, uint64_t host, std::span<const uint8_t> report);
    // nullopt while the report is on its way; then whether the chip took
    // it. Each outcome is told once.
    std::optional<bool> outputOutcome(uint64_t ticket);
    int readReport(uint64_t host, std::span<uint8_t> report, int timeoutMs);

    // For tests, which may wait where the chip never does: waits (real
    // time, at most `bound`) until every host reader has taken the reports
    // queued for it; false when one did not.
    bool awaitReaders(std::chrono::milliseconds bound);
    // Holds or releases every control request (see BridgeFaults).
    void setControlStalled(bool stalled);
    // The chip sends this input report as it stands, through the kernel's
    // filter: for reports the bridge itself never sends.
    void injectInputReport(std::span<const uint8_t> report);

    // Bytes that the peer starts sending now; they arrive at the baud rate.
    void receiveOnUart(std::span<const uint8_t> bytes);

    // What the chip got: every Set Feature and output report as sent, and the
    // bytes that went out on the UART. The references stay valid; read them
    // on the thread that moves the bench's time.
    const std::vector<std::vector<uint8_t>>& featureSets() const { return m_featureSets; }
    const std::vector<std::vector<uint8_t>>& dataReports() const { return m_dataReports; }
    const std::vector<uint8_t>& transmitted() const { return m_transmitted; }
    void clearLog();

    bool uartEnabled() const { return locked(m_uartEnabled); }
    bridge::report::UartConfig uartConfig() const { return locked(m_config); }
    std::size_t txWaiting() const;
    // Bytes sent to the bridge that no host has had yet: still on the line,
    // or in the RX FIFO.
    std::size_t rxWaiting() const;
    bool overrun() const { return locked(m_overrun); }
    // Input reports that found a host's queue full.
    uint64_t droppedReports() const { return locked(m_droppedReports); }
    // Get and Set Feature requests that reached the chip.
    uint64_t controlRequests() const { return locked(m_controlRequests); }
    // Input reports the kernel dropped: an id the descriptor does not
    // declare, or shorter than declared.
    uint64_t filteredReports() const { return locked(m_filteredReports); }
    // Bytes the TX FIFO still held when the UART was last disabled, which
    // a chip may drop.
    std::size_t txWaitingAtDisable() const { return locked(m_txWaitingAtDisable); }
    // Output bytes handed to the kernel that the TX FIFO had no room for
    // then, beside the reports already on their way; each such byte will
    // be NAKed while it waits.
    uint64_t outputBeyondRoom() const { return locked(m_outputBeyondRoom); }
    // The longest a report the chip took had been NAKed first.
    bridge::HidClock::Duration longestNak() const { return locked(m_longestNak); }
    // Bytes lost to a full RX FIFO.
    uint64_t overrunBytes() const { return locked(m_overrunBytes); }

private:
    using Duration = bridge::HidClock::Duration;
    struct Host {
        std::deque<std::vector<uint8_t>> queue;
        // A blocking read handed a report out and has not come back for the
        // next: its reader is still busy with that report.
        bool handOffPending = false;
        bool hasReader = false;
        // Reads so far, and the first of the failing ones in a row.
        uint64_t calls = 0;
        uint64_t failingSince = 0;
    };

    // A member's value, read under the chip's mutex.
    template <typename T> T locked(const T& member) const {
        std::lock_guard lock(m_mutex);
        return member;
    }
    bool live(uint32_t session) const { return m_plugged && m_session == session; }
    void reset();
    // A plug event's hold of the hidraw lock for writing (HidrawLock::passWriter).
    void passHidrawWriter();
    Duration byteTime() const;
    // Runs the chip from the time it last ran to `time`, with the output
    // transactions of the frames between.
    void catchUp(Duration time);
    // The chip's own time up to `time`: the UART line, the RX FIFO and the
    // input reports of each interval.
    void runChipUntil(Duration time);
    static Duration frameAfter(Duration time);
    // When the report at the head of the kernel's queue is next offered, or
    // fails at its USB timeout.
    std::optional<Duration> nextOutputEvent() const;
    void catchUpNow() { catchUp(m_clock->now()); }
    void moveArrived(Duration until);
    void sendInputReport();
    // Hands a report to every host queue, as hidraw does.
    void deliverInput(const std::vector<uint8_t>& report);
    // The report at the head of the kernel's queue, at `at`: dropped at its
    // USB timeout, else offered in the frame starting then, and taken into
    // the TX FIFO if it has room.
    void offerOutput(Duration at);
    // The transfer at the head of the queue starts at the chip's time, unless
    // an open or a close waits for the hidraw lock; then a later frame tries
    // again.
    void startFrontTransfer();
    uint64_t submitOutput(uint32_t session, uint64_t host, std::span<const uint8_t> report,
                          bool paced);
    // Puts the bytes waiting in the TX FIFO on the line, if it runs.
    void startTransmitter();
    std::size_t txFifoLevel() const;
    void scheduleOnRxLine(std::span<const uint8_t> bytes, Duration from);
    void onClockStep();
    // The kernel's thread on the machine's time: offers the output reports
    // handed over, one each frame, while there are any, as usbhid does.
    void runKernel();
    bool hostsSettled() const;
    std::optional<Duration> nextEvent() const;
    std::vector<uint8_t> configAsRead() const;
    int answer(std::span<uint8_t> buffer, std::vector<uint8_t> report) const;
    std::optional<std::size_t> declaredFeature(uint8_t id) const;
    // Counts a control request of a live session and waits while control
    // is stalled; false when the request gets no answer.
    bool answersControl(std::unique_lock<std::mutex>& lock, uint32_t session);

    const BridgeIdentity m_identity;
    const std::shared_ptr<EmulatorClock> m_clock;
    uint64_t m_clockToken = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;

    BridgeFaults m_faults;
    BridgeBehaviour m_behaviour;
    std::shared_ptr<UartPeer> m_peer;
    std::vector<uint8_t> m_descriptor;
    bridge::report::ReportLayout m_layout;
    bool m_plugged = true;
    uint32_t m_session = 0;

    bool m_uartEnabled = false;
    bridge::report::UartConfig m_config = kDefaultConfig;
    Duration m_ranUntil{0};
    // TX FIFO: bytes the transmitter has not started, then the times at
    // which those on the line are out.
    std::deque<uint8_t> m_tx;
    std::deque<Duration> m_txDone;
    Duration m_txLineFreeAt{0};
    std::deque<std::pair<Duration, uint8_t>> m_rxLine;
    Duration m_rxLineFreeAt{0};
    std::deque<uint8_t> m_rx;
    bool m_overrun = false;
    uint64_t m_overrunBytes = 0;
    std::map<uint64_t, Host> m_hosts;
    // Hosts of ended sessions whose handles are still open.
    std::set<uint64_t> m_staleHosts;
    // Hosts closed while a transfer of theirs was on its way.
    std::set<uint64_t> m_closingHosts;
    std::shared_ptr<HidrawLock> m_hidrawLock;
    std::string m_path;
    uint64_t m_lastHost = 0;
    uint64_t m_droppedReports = 0;
    uint64_t m_filteredReports = 0;
    uint64_t m_controlRequests = 0;
    std::size_t m_txWaitingAtDisable = 0;
    // The output reports the kernel offers, first first, that the chip has
    // not taken yet.
    struct PendingOutput {
        uint32_t session = 0;
        uint64_t host = 0;
        uint64_t ticket = 0;
        std::vector<uint8_t> report;
        // When the host handed it over, and when the kernel gives up on it:
        // set once its transfer has started.
        Duration handedAt{0};
        std::optional<Duration> giveUpAt;
        // Offered in the frames of the emulated OUT endpoint; else (a real
        // kernel's bus in front) at once and each interval after.
        bool paced = true;
        Duration offerAgainAt{0};
        // The transfer's hold of the hidraw lock, 0 for none.
        uint64_t lockToken = 0;
        // Since when the chip NAKs it.
        std::optional<Duration> nakedSince;
    };
    // Ends the transfer at the head of the queue: taken by the chip, or
    // dropped with what its host queued behind it.
    void endFrontTransfer(bool taken);
    std::deque<PendingOutput> m_pendingOutput;
    uint64_t m_outputBeyondRoom = 0;
    Duration m_longestNak{0};
    uint64_t m_lastOutputTicket = 0;
    // The first frame in which the OUT endpoint is free for the next
    // transaction.
    Duration m_outputFrameFreeAt{0};
    // Started with the first report handed over on the machine's time; a
    // manual clock's steps do its work instead.
    std::thread m_kernel;
    std::condition_variable m_kernelWake;
    bool m_kernelStopping = false;
    // Ended transfers whose outcome has not been told yet.
    std::map<uint64_t, bool> m_outputOutcomes;

    std::vector<std::vector<uint8_t>> m_featureSets;
    std::vector<std::vector<uint8_t>> m_dataReports;
    std::vector<uint8_t> m_transmitted;
};

} // namespace sim
