// The library calls whose statuses decide what the engine says was
// sent and how a row ended: a write (which counts the bytes it handed to
// the kernel whatever its status) and a close (which says whether the
// bridge's transmit FIFO drained, and how many bytes it dropped if not). A test puts in calls that
// give the statuses the library's contract allows where the emulated bench cannot yet make them.
#pragma once

#include "bridge/HidUart.h"

#include <cstdint>
#include <functional>

namespace tray {

struct BridgeCalls {
    std::function<HID_UART_STATUS(HID_UART_DEVICE, const uint8_t*, uint32_t, uint32_t*)> write =
        HidUart_Write;
    std::function<HID_UART_STATUS(HID_UART_DEVICE, uint32_t*)> close = HidUart_CloseCountingDropped;
};

// The calls in use. Replaced only while no bridge is open.
BridgeCalls& bridgeCalls();

} // namespace tray
