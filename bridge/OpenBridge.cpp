#include "bridge/OpenBridge.h"

#include "bridge/HidUart.h"

namespace bridge::detail {

namespace {

// How often a close that lets the chip's TX FIFO run empty asks again: 480
// bytes take 42 ms on the line at 115200 baud.
constexpr milliseconds kTxDrainPoll{5};
// What a close waits beyond the line time of what the TX FIFO holds: the
// chip's own report interval and a control transfer or two.
constexpr milliseconds kTxDrainMargin{20};
// How often a write looks for the kernel's verdict on its reports.
constexpr milliseconds kVerdictPoll{1};

} // namespace

// The report must hold at least its id, since report[0] selects the declared length. An id the
// descriptor lacks gives length 0, and the report then goes out unpadded.
bool setFeature(OpenBridge& bridge, std::vector<uint8_t> report) {
    const std::size_t length = bridge.declaredLength(report::ReportType::Feature, report[0]);
    return bridge.connection->sendFeatureReport(report::padded(std::move(report), length)) > 0;
}

std::optional<report::UartStatus> uartStatus(OpenBridge& bridge) {
    const auto report = getFeature(*bridge.connection, report::kUartStatus);
    const auto status = report ? report::decodeUartStatus(*report) : std::nullopt;
    if (status && (status->errors & report::kStatusOverrun)) {
        std::lock_guard lock(bridge.received.mutex);
        if (bridge.received.chipOverruns < UINT32_MAX) {
            ++bridge.received.chipOverruns;
        }
    }
    return status;
}

HidConnection::OutputProgress lookAtOutput(OpenBridge& bridge) {
    const HidConnection::OutputProgress progress = bridge.connection->outputProgress();
    std::deque<HandedReport>& handed = bridge.onItsWay;
    const std::size_t ended = handed.size() - std::min(progress.inFlight, handed.size());
    const std::size_t completed = progress.failed ? std::min(progress.completed, ended) : ended;
    handed.erase(handed.begin(), handed.begin() + static_cast<std::ptrdiff_t>(completed));
    if (!progress.failed) {
        if (ended > 0 && progress.inFlight == 0 && !bridge.heldSinceHandOver) {
            bridge.txCount.wentThrough();
        }
        return progress;
    }
    // The reports that ended behind the completed ones failed or were
    // dropped: none of them reached the chip.
    for (std::size_t i = completed; i < ended; ++i) {
        if (handed.front().write == bridge.writeNumber) {
            bridge.lostOfThisWrite += handed.front().bytes;
        }
        handed.pop_front();
    }
    bridge.txCount.forget();
    if (!bridge.connection->gone() && bridge.refusal != OutputRefusal::UntilReopened) {
        const auto status = uartStatus(bridge);
        const bool showedRoom =
            status && status->txWaiting + report::kMaxDataPerReport <= report::kFifoSize;
        bridge.refusal = showedRoom ? OutputRefusal::UntilReopened : OutputRefusal::UntilDrained;
    }
    return progress;
}

std::size_t bytesOnTheirWay(const OpenBridge& bridge) {
    std::size_t bytes = 0;
    for (const HandedReport& handed : bridge.onItsWay) {
        bytes += handed.bytes;
    }
    return bytes;
}

std::optional<std::size_t> askTxFifo(OpenBridge& bridge) {
    // What was seen on its way before the question is at least what is on
    // its way as the chip answers: nothing is handed over meanwhile.
    const std::size_t onItsWay = bytesOnTheirWay(bridge);
    const auto status = uartStatus(bridge);
    if (!status) {
        return std::nullopt;
    }
    bridge.txCount.chipSaid(status->txWaiting, onItsWay, bridge.connection->clock().now());
    return status->txWaiting;
}

std::size_t awaitTxEmpty(OpenBridge& bridge) {
    HidClock& clock = bridge.connection->clock();
    lookAtOutput(bridge);
    const Duration start = clock.now();
    std::optional<std::size_t> chipWaiting = askTxFifo(bridge);
    if (!chipWaiting) {
        return bridge.txCount.waiting(start);
    }
    const Duration deadline = start + bridge.txCount.lineTime(start) + kTxDrainMargin;
    for (;;) {
        const bool inKernel = lookAtOutput(bridge).inFlight > 0;
        const auto now = clock.now();
        const auto again = uartStatus(bridge);
        if (!again) {
            return *chipWaiting + bytesOnTheirWay(bridge);
        }
        chipWaiting = again->txWaiting;
        if (*chipWaiting == 0 && !inKernel) {
            return 0;
        }
        if (now >= deadline) {
            return *chipWaiting + bytesOnTheirWay(bridge);
        }
        clock.sleepFor(std::min<Duration>(deadline - now, kTxDrainPoll));
    }
}

HID_UART_STATUS awaitTxRoom(OpenBridge& bridge, std::size_t bytes, std::size_t wanted,
                            Duration deadline) {
    HidClock& clock = bridge.connection->clock();
    TxFifoCount& count = bridge.txCount;
    std::optional<Duration> askAt;
    for (;;) {
        if (bridge.connection->gone()) {
            return HID_UART_WRITE_ERROR;
        }
        const HidConnection::OutputProgress progress = lookAtOutput(bridge);
        if (bridge.lostOfThisWrite > 0) {
            return HID_UART_WRITE_ERROR;
        }
        if (bridge.refusal == OutputRefusal::UntilReopened) {
            return HID_UART_WRITE_TIMED_OUT;
        }
        const Duration now = clock.now();
        const bool held = progress.inFlight > 0 && now - bridge.lastHandOverAt >= kOutputGrace;
        if (held && !bridge.heldSinceHandOver) {
            // The count vouched for it, so the chip's word was wrong or
            // the chip stopped: ask later, and less often.
            bridge.heldSinceHandOver = true;
            count.chipHadNoRoom();
            askAt.reset();
        }
        const bool refused = bridge.refusal != OutputRefusal::None;
        if (!held) {
            if (!refused && count.vouchesFor(bytes, now)) {
                return HID_UART_SUCCESS;
            }
            if (!askAt) {
                askAt = now + count.waitBeforeAsking(bytes, wanted, now);
            }
            if ((now >= *askAt || now >= deadline) && progress.inFlight == 0) {
                // A failed status request is the failure it is: a bridge
                // pulled mid-write fails now, not at the write timeout.
                const std::optional<std::size_t> chipWaiting = askTxFifo(bridge);
                if (!chipWaiting) {
                    return HID_UART_WRITE_ERROR;
                }
                if (refused && *chipWaiting == 0) {
                    bridge.refusal = OutputRefusal::None;
                }
                if (bridge.refusal == OutputRefusal::None && count.vouchesFor(bytes, now)) {
                    return HID_UART_SUCCESS;
                }
                count.chipHadNoRoom();
                askAt = now + count.waitBeforeAsking(bytes, wanted, now);
            }
        }
        if (now >= deadline) {
            return HID_UART_WRITE_TIMED_OUT;
        }
        const Duration poll = held ? Duration(kTxDrainPoll) : Duration(kVerdictPoll);
        const Duration until = held || progress.inFlight > 0 ? now + poll : *askAt;
        clock.sleepFor(std::min(deadline, until) - now);
    }
}

HID_UART_STATUS awaitVerdict(OpenBridge& bridge, Duration until) {
    HidClock& clock = bridge.connection->clock();
    for (;;) {
        const HidConnection::OutputProgress progress = lookAtOutput(bridge);
        if (bridge.lostOfThisWrite > 0) {
            return HID_UART_WRITE_ERROR;
        }
        if (progress.inFlight == 0) {
            return HID_UART_SUCCESS;
        }
        const Duration now = clock.now();
        if (now >= until) {
            return HID_UART_WRITE_TIMED_OUT;
        }
        clock.sleepFor(std::min<Duration>(until - now, kVerdictPoll));
    }
}

} // namespace bridge::detail
