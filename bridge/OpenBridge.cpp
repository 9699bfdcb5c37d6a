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

bool askTxFifo(OpenBridge& bridge) {
    const auto status = uartStatus(bridge);
    if (!status) {
        return false;
    }
    bridge.txCount.chipSaid(status->txWaiting, bridge.connection->clock().now());
    return true;
}

bool awaitTxEmpty(OpenBridge& bridge) {
    HidClock& clock = bridge.connection->clock();
    const auto status = uartStatus(bridge);
    if (!status) {
        return false;
    }
    const Duration start = clock.now();
    bridge.txCount.chipSaid(std::max<std::size_t>(status->txWaiting, bridge.txCount.waiting(start)),
                            start);
    const Duration deadline = start + bridge.txCount.lineTime(start) + kTxDrainMargin;
    for (;;) {
        const bool inKernel = bridge.connection->outputProgress().inFlight > 0;
        const auto now = clock.now();
        const auto again = uartStatus(bridge);
        if (!again) {
            return false;
        }
        if (again->txWaiting == 0 && !inKernel) {
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        clock.sleepFor(std::min<Duration>(deadline - now, kTxDrainPoll));
    }
}

HID_UART_STATUS awaitTxRoom(OpenBridge& bridge, std::size_t bytes, std::size_t wanted,
                            Duration deadline, bool ownInFlight) {
    HidClock& clock = bridge.connection->clock();
    TxFifoCount& count = bridge.txCount;
    std::optional<Duration> askAt;
    for (;;) {
        if (bridge.connection->gone()) {
            return HID_UART_WRITE_ERROR;
        }
        const HidConnection::OutputProgress progress = bridge.connection->outputProgress();
        if (progress.failed) {
            count.forget();
            if (ownInFlight) {
                return HID_UART_WRITE_ERROR;
            }
        }
        const Duration now = clock.now();
        const bool stuck = progress.inFlight > 0 && now - bridge.lastHandOverAt >= kOutputGrace;
        if (!stuck) {
            if (count.vouchesFor(bytes, now)) {
                return HID_UART_SUCCESS;
            }
            if (!askAt) {
                askAt = now + count.waitBeforeAsking(bytes, wanted, now);
            }
            if (now >= *askAt || now >= deadline) {
                // A failed status request is the failure it is: a bridge
                // pulled mid-write fails now, not at the write timeout.
                if (!askTxFifo(bridge)) {
                    return HID_UART_WRITE_ERROR;
                }
                if (count.vouchesFor(bytes, now)) {
                    return HID_UART_SUCCESS;
                }
                count.chipHadNoRoom();
                askAt = now + count.waitBeforeAsking(bytes, wanted, now);
            }
        }
        if (now >= deadline) {
            return HID_UART_WRITE_TIMED_OUT;
        }
        const Duration until = stuck ? now + Duration(kTxDrainPoll) : *askAt;
        clock.sleepFor(std::min(deadline, until) - now);
    }
}

HID_UART_STATUS awaitVerdict(OpenBridge& bridge, Duration until) {
    HidClock& clock = bridge.connection->clock();
    for (;;) {
        const HidConnection::OutputProgress progress = bridge.connection->outputProgress();
        if (progress.failed) {
            bridge.txCount.forget();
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
