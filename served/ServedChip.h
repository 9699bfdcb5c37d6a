// One emulated bridge with its XKV device, as a front end serves it to the
// kernel: the part that uhid and USB share. A front end hands the host's
// requests to it and carries its answers; the chip decides what happens.
#pragma once

#include "bridge/ReportDescriptor.h"
#include "sim/Bench.h"
#include "sim/LineStreamer.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace served {

// How a feature request of one report id is answered on purpose.
enum class FeatureFault { None, Stall, Hold };

class ServedChip {
public:
    struct Stats {
        uint64_t reportsSent = 0;
        // The most input reports handed to the kernel back to back: a
        // program that could not run for a while (a stalled machine) sends
        // what piled up in one burst, one report a millisecond of the stall.
        uint64_t largestBurst = 0;
        // Input reports the chip dropped because its host did not keep up.
        uint64_t droppedByChip = 0;
        // Output reports the kernel handed over, and those dropped because
        // the chip did not take them in time.
        uint64_t outputs = 0;
        uint64_t outputsDropped = 0;
        // Bytes lost to a full RX FIFO while the host did not poll (USB).
        uint64_t rxOverrun = 0;
    };

    explicit ServedChip(std::shared_ptr<sim::EmulatedBridge> chip);
    ~ServedChip();
    ServedChip(const ServedChip&) = delete;
    ServedChip& operator=(const ServedChip&) = delete;

    const sim::BridgeIdentity& identity() const { return m_chip->identity(); }
    const std::string& serialNumber() const { return identity().serialNumber; }
    std::vector<uint8_t> reportDescriptor() const { return m_chip->reportDescriptor(); }

    // Power from the bus: a new session starts, the old one's handles die.
    void powerUp();
    void powerDown();
    // The host polls the input endpoint from now on, or no longer.
    void startHost();
    void stopHost();

    // The chip's answer to a Get Feature as the host must see it, with
    // `bytesInTransit` output bytes the front end holds counted as queued in
    // the TX FIFO; empty when the request must fail (stall).
    std::vector<uint8_t> answerGet(uint8_t reportId, std::size_t bytesInTransit = 0);
    // The chip's answer to a Get Report of a data report (input or output):
    // the latest of that id it sent to the host, or took from it, since it
    // was powered; empty (stall) for one it has not sent or taken, or of
    // another type, as what the real chip answers then is not known.
    std::vector<uint8_t> answerGetData(bridge::report::ReportType type, uint8_t reportId) const;
    // false when the request must fail (stall).
    bool takeSet(std::span<const uint8_t> report);
    FeatureFault featureFault(uint8_t reportId) const;

    // The next input report the chip makes for the polling host, waiting at
    // most `timeoutMs`; empty when none came. For uhid, where the kernel
    // takes every report at once.
    std::vector<uint8_t> nextInput(int timeoutMs);
    // On USB the chip sends a report only when the host polls, with the
    // bytes its RX FIFO gathered meanwhile: collectInput moves what the
    // chip received into that FIFO (bytes past its size are lost, as on the
    // chip), reportForPoll makes the report for the next poll.
    void collectInput(int timeoutMs);
    std::vector<uint8_t> reportForPoll(int timeoutMs);
    // An input report the front end has handed to the host.
    void inputSent(std::span<const uint8_t> report);
    // Into the chip's TX FIFO; blocks while it has no room, up to the USB
    // timeout. false when the chip did not take it.
    bool takeOutput(std::span<const uint8_t> report);
    // Whether the chip would take a data report now without waiting.
    bool roomForOutput() const;
    // An output report the host handed over; and one the chip never took.
    void countOutput();
    void countOutputDropped();

    void setWritesStalled(bool stalled);
    // Every output report NAKed while report 0x42 says the FIFO has room.
    void setWritesNaked(bool naked);
    // `reportId` nullopt clears every such fault.
    void setFeatureFault(std::optional<uint8_t> reportId, FeatureFault fault);
    void setStreaming(bool on);
    void setLoopback(bool on);
    // The device's settings as it last reported a change, or as set up.
    sim::NetworkSettings settings() const;
    // The figures since the last call; all start over.
    Stats takeStats();

private:
    const std::shared_ptr<sim::EmulatedBridge> m_chip;
    const std::shared_ptr<sim::XkvDevice> m_xkv;
    std::unique_ptr<sim::LineStreamer> m_streamer;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint32_t m_session = 0;
    std::optional<uint64_t> m_host;
    std::map<uint8_t, FeatureFault> m_featureFaults;
    std::deque<uint8_t> m_rxFifo;
    // By report id, the latest data report each way since power-up: at most
    // one report buffer for each of the 256 ids.
    std::map<uint8_t, std::vector<uint8_t>> m_lastInput;
    std::map<uint8_t, std::vector<uint8_t>> m_lastOutput;
    sim::NetworkSettings m_settings;
    Stats m_stats;
    uint64_t m_droppedBefore = 0;
    std::chrono::steady_clock::time_point m_lastSent{};
    uint64_t m_burst = 0;
};

} // namespace served
