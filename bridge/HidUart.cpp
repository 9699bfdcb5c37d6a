#include "bridge/HidUart.h"

#include "bridge/DeviceListing.h"
#include "bridge/HidTransport.h"
#include "bridge/HidapiTransport.h"
#include "bridge/OpenBridge.h"
#include "bridge/ReportCodec.h"
#include "bridge/TxFifoCount.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace {

using namespace bridge;
using namespace bridge::detail;
using Duration = HidClock::Duration;
using std::chrono::milliseconds;

constexpr uint8_t kLibraryVersionMajor = 1;
constexpr uint8_t kLibraryVersionMinor = 0;
#ifdef NDEBUG
constexpr int32_t kLibraryRelease = 1;
#else
constexpr int32_t kLibraryRelease = 0;
#endif

// One write waits at most its write timeout in all, whatever its length; the
// bound keeps a wild count from being taken as a request.
constexpr uint32_t kMaxWriteLength = 4096;
// A read only waits its timeout once; the bound only stops a wild count (a
// negative number passed as unsigned, say) from being taken as a request.
constexpr uint32_t kMaxReadLength = 32768;

// The HID device interface class.
constexpr HidUartGuid kHidInterfaceGuid = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
static_assert(sizeof(HidUartGuid) == 16);

struct Library {
    // Guards everything below, and is never held across an exchange with a
    // device: a bridge slow to answer must not stall calls on the others.
    // Report exchanges on an open bridge run under that bridge's own mutex.
    std::mutex mutex;
    HidTransport* selected = nullptr;
    std::unique_ptr<HidapiTransport> hidapi;
    // Counts the transport selections; a listing of an earlier one is void.
    uint64_t selection = 1;
    // Handle values are a counter, never an address, so a closed handle's
    // value can never come back to name another bridge.
    uintptr_t lastHandle = 0;
    std::map<uintptr_t, std::shared_ptr<OpenBridge>> open;

    HidTransport& transport() {
        if (selected) {
            return *selected;
        }
        if (!hidapi) {
            hidapi = std::make_unique<HidapiTransport>();
        }
        return *hidapi;
    }

    // The calling thread's listing entry, if it was made under the current
    // transport.
    std::optional<HidDeviceInfo> listed(uint32_t index, uint16_t vid, uint16_t pid) {
        std::lock_guard lock(mutex);
        return t_listing.selection == selection ? t_listing.at(index, vid, pid) : std::nullopt;
    }

    std::shared_ptr<OpenBridge> find(HID_UART_DEVICE device) {
        std::lock_guard lock(mutex);
        const auto it = open.find(reinterpret_cast<uintptr_t>(device));
        return it == open.end() ? nullptr : it->second;
    }
};

// Never destroyed: a call made while static objects are torn down at exit
// must still find a live registry.
Library& library() {
    static Library* const instance = new Library;
    return *instance;
}

// No exception may cross the C boundary.
template <typename F> HID_UART_STATUS guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        return HID_UART_UNKNOWN_ERROR;
    }
}

// Runs `body` on the open bridge behind `device`, holding its mutex.
template <typename F> HID_UART_STATUS withBridge(HID_UART_DEVICE device, F&& body) {
    return guarded([&]() -> HID_UART_STATUS {
        const std::shared_ptr<OpenBridge> bridge = library().find(device);
        if (!bridge) {
            return HID_UART_INVALID_HANDLE;
        }
        std::lock_guard lock(bridge->mutex);
        if (!bridge->connection) {
            return HID_UART_INVALID_HANDLE;
        }
        return body(*bridge);
    });
}

} // namespace

namespace bridge {

void SetHidTransport(HidTransport* transport) {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    lib.selected = transport;
    // Every thread's listing named the previous transport's devices.
    ++lib.selection;
}

} // namespace bridge

extern "C" {

HID_UART_STATUS HidUart_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid) {
    return guarded([&]() -> HID_UART_STATUS {
        if (!numDevices) {
            return HID_UART_INVALID_PARAMETER;
        }
        Library& lib = library();
        HidTransport* transport = nullptr;
        uint64_t selection = 0;
        {
            std::lock_guard lock(lib.mutex);
            transport = &lib.transport();
            selection = lib.selection;
        }
        t_listing = {selection, uniqueByPath(transport->enumerate())};
        uint32_t count = 0;
        while (t_listing.at(count, vid, pid)) {
            ++count;
        }
        *numDevices = count;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_GetString(uint32_t deviceNum, uint16_t vid, uint16_t pid,
                                  char* deviceString, uint32_t options) {
    return guarded([&]() -> HID_UART_STATUS {
        if (!deviceString) {
            return HID_UART_INVALID_PARAMETER;
        }
        const std::optional<HidDeviceInfo> info = library().listed(deviceNum, vid, pid);
        if (!info) {
            return HID_UART_DEVICE_NOT_FOUND;
        }
        return copyString(*info, options, deviceString);
    });
}

HID_UART_STATUS HidUart_Open(HID_UART_DEVICE* device, uint32_t deviceNum, uint16_t vid,
                             uint16_t pid) {
    return guarded([&]() -> HID_UART_STATUS {
        if (!device) {
            return HID_UART_INVALID_PARAMETER;
        }
        *device = nullptr;
        Library& lib = library();
        const std::optional<HidDeviceInfo> info = lib.listed(deviceNum, vid, pid);
        if (!info) {
            return HID_UART_DEVICE_NOT_FOUND;
        }
        HidTransport* transport = nullptr;
        {
            std::lock_guard lock(lib.mutex);
            transport = &lib.transport();
        }
        std::shared_ptr<OpenBridge> bridge;
        if (const HID_UART_STATUS status = openListed(*transport, *info, bridge);
            status != HID_UART_SUCCESS) {
            return status;
        }
        std::lock_guard lock(lib.mutex);
        const uintptr_t handle = ++lib.lastHandle;
        lib.open.emplace(handle, std::move(bridge));
        *device = reinterpret_cast<HID_UART_DEVICE>(handle);
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_Close(HID_UART_DEVICE device) {
    return HidUart_CloseCountingDropped(device, nullptr);
}

HID_UART_STATUS HidUart_IsOpened(HID_UART_DEVICE device, int32_t* opened) {
    return guarded([&]() -> HID_UART_STATUS {
        if (opened) {
            *opened = 0;
        }
        // No report goes out: a removed bridge stays open until it is closed,
        // as its removal is announced through the device notifications.
        if (!library().find(device)) {
            return HID_UART_INVALID_HANDLE;
        }
        if (!opened) {
            return HID_UART_INVALID_PARAMETER;
        }
        *opened = 1;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_GetPartNumber(HID_UART_DEVICE device, uint8_t* partNumber,
                                      uint8_t* version) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!partNumber || !version) {
            return HID_UART_INVALID_PARAMETER;
        }
        const auto report = getFeature(*bridge.connection, report::kVersion);
        const auto decoded = report ? report::decodeVersion(*report) : std::nullopt;
        if (!decoded) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        *partNumber = decoded->partNumber;
        *version = decoded->version;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_SetUartConfig(HID_UART_DEVICE device, uint32_t baudRate, uint8_t dataBits,
                                      uint8_t parity, uint8_t stopBits, uint8_t flowControl) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        const report::UartConfig config{baudRate, dataBits, parity, stopBits, flowControl};
        if (!report::isValid(config)) {
            return HID_UART_INVALID_PARAMETER;
        }
        // No read-back here: the caller compares with HidUart_GetUartConfig.
        if (!setFeature(bridge, report::encodeUartConfig(config))) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        bridge.txCount.setLine(report::byteTimeOnLine(config), config.flowControl != 0,
                               bridge.connection->clock().now());
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_GetUartConfig(HID_UART_DEVICE device, uint32_t* baudRate, uint8_t* dataBits,
                                      uint8_t* parity, uint8_t* stopBits, uint8_t* flowControl) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!baudRate || !dataBits || !parity || !stopBits || !flowControl) {
            return HID_UART_INVALID_PARAMETER;
        }
        const auto report = getFeature(*bridge.connection, report::kUartConfig);
        const auto config = report ? report::decodeUartConfig(*report) : std::nullopt;
        if (!config) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        *baudRate = config->baudRate;
        *dataBits = config->dataBits;
        *parity = config->parity;
        *stopBits = config->stopBits;
        *flowControl = config->flowControl;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_SetTimeouts(HID_UART_DEVICE device, uint32_t readTimeout,
                                    uint32_t writeTimeout) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        bridge.readTimeoutMs = readTimeout;
        bridge.writeTimeoutMs = writeTimeout;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_Read(HID_UART_DEVICE device, uint8_t* buffer, uint32_t numBytesToRead,
                             uint32_t* numBytesRead) {
    if (numBytesRead) {
        *numBytesRead = 0;
    }
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!buffer || !numBytesRead) {
            return HID_UART_INVALID_PARAMETER;
        }
        if (numBytesToRead == 0 || numBytesToRead > kMaxReadLength) {
            return HID_UART_INVALID_REQUEST_LENGTH;
        }
        HidClock& clock = bridge.connection->clock();
        const Duration deadline = clock.now() + milliseconds(bridge.readTimeoutMs);
        Received& received = bridge.received;
        std::unique_lock lock(received.mutex);
        uint32_t got = 0;
        HID_UART_STATUS status = HID_UART_SUCCESS;
        for (;;) {
            const auto count = std::min<std::size_t>(received.bytes.size(), numBytesToRead - got);
            std::copy_n(received.bytes.begin(), count, buffer + got);
            received.bytes.erase(received.bytes.begin(),
                                 received.bytes.begin() + static_cast<std::ptrdiff_t>(count));
            got += static_cast<uint32_t>(count);
            if (got == numBytesToRead) {
                break;
            }
            // What arrived before a failure is handed out first, as a short
            // read; the next read fails. A bridge that left the bus fails
            // at once, though the reader may not have met the failure yet.
            if (received.failed || bridge.connection->gone()) {
                status = got > 0 ? HID_UART_READ_TIMED_OUT : HID_UART_READ_ERROR;
                break;
            }
            const Duration now = clock.now();
            if (now >= deadline) {
                status = HID_UART_READ_TIMED_OUT;
                break;
            }
            ++received.waitingCallers;
            received.changed.notify_all();
            clock.waitFor(lock, received.changed, deadline - now);
            --received.waitingCallers;
        }
        *numBytesRead = got;
        return status;
    });
}

HID_UART_STATUS HidUart_Write(HID_UART_DEVICE device, const uint8_t* buffer,
                              uint32_t numBytesToWrite, uint32_t* numBytesWritten) {
    if (numBytesWritten) {
        *numBytesWritten = 0;
    }
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!buffer || !numBytesWritten) {
            return HID_UART_INVALID_PARAMETER;
        }
        if (numBytesToWrite == 0 || numBytesToWrite > kMaxWriteLength) {
            return HID_UART_INVALID_REQUEST_LENGTH;
        }
        if (bridge.connection->gone()) {
            return HID_UART_WRITE_ERROR;
        }
        // A report handed to the kernel counts as written whatever the
        // status, unless the kernel dropped it: it may reach the chip, even
        // after the caller gave up. It is handed over only once the FIFO
        // count vouches for its room, and the call succeeds only once the
        // kernel says every report went through.
        HidClock& clock = bridge.connection->clock();
        const Duration deadline = clock.now() + milliseconds(bridge.writeTimeoutMs);
        ++bridge.writeNumber;
        bridge.lostOfThisWrite = 0;
        const auto status = [&]() -> HID_UART_STATUS {
            for (auto& chunk : report::splitIntoDataReports(std::span(buffer, numBytesToWrite))) {
                const std::size_t bytes = report::decodeDataReport(chunk).size();
                const HID_UART_STATUS room =
                    awaitTxRoom(bridge, bytes, numBytesToWrite - *numBytesWritten, deadline);
                if (room != HID_UART_SUCCESS) {
                    return room;
                }
                const std::size_t length =
                    bridge.declaredLength(report::ReportType::Output, chunk[0]);
                if (!bridge.connection->submitOutput(report::padded(std::move(chunk), length))) {
                    bridge.txCount.forget();
                    return HID_UART_WRITE_ERROR;
                }
                const Duration now = clock.now();
                bridge.lastHandOverAt = now;
                bridge.heldSinceHandOver = false;
                bridge.onItsWay.push_back({bytes, bridge.writeNumber});
                bridge.txCount.handedOver(bytes, now);
                *numBytesWritten += static_cast<uint32_t>(bytes);
            }
            // A report the chip has room for goes through within a report
            // interval or two: even a write timeout of 0 waits that long, so
            // that the answer does not depend on how the threads ran.
            return awaitVerdict(bridge, std::max(deadline, bridge.lastHandOverAt + kOutputGrace));
        }();
        // Only what the kernel did not drop counts as written.
        *numBytesWritten -=
            static_cast<uint32_t>(std::min<std::size_t>(bridge.lostOfThisWrite, *numBytesWritten));
        return status;
    });
}

HID_UART_STATUS HidUart_GetOpenedString(HID_UART_DEVICE device, char* deviceString,
                                        uint32_t options) {
    return guarded([&]() -> HID_UART_STATUS {
        // The strings were taken at open and never change: no need to wait
        // for a report exchange on the bridge.
        const std::shared_ptr<OpenBridge> bridge = library().find(device);
        if (!bridge) {
            return HID_UART_INVALID_HANDLE;
        }
        if (!deviceString) {
            return HID_UART_INVALID_PARAMETER;
        }
        return copyString(bridge->info, options, deviceString);
    });
}

HID_UART_STATUS HidUart_GetHidGuid(void* guid) {
    if (!guid) {
        return HID_UART_INVALID_PARAMETER;
    }
    std::memcpy(guid, &kHidInterfaceGuid, sizeof kHidInterfaceGuid);
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetLibraryVersion(uint8_t* major, uint8_t* minor, int32_t* release) {
    if (!major || !minor || !release) {
        return HID_UART_INVALID_PARAMETER;
    }
    *major = kLibraryVersionMajor;
    *minor = kLibraryVersionMinor;
    *release = kLibraryRelease;
    return HID_UART_SUCCESS;
}

HID_UART_STATUS HidUart_GetHidLibraryVersion(uint8_t* major, uint8_t* minor, int32_t* release) {
    return guarded([&]() -> HID_UART_STATUS {
        if (!major || !minor || !release) {
            return HID_UART_INVALID_PARAMETER;
        }
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        const HidLayerVersion version = lib.transport().version();
        *major = version.major;
        *minor = version.minor;
        *release = version.release ? 1 : 0;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_GetReceiveLosses(HID_UART_DEVICE device, uint32_t* bufferOverflowBytes,
                                         uint32_t* chipOverruns) {
    return withBridge(device, [&](OpenBridge& bridge) -> HID_UART_STATUS {
        if (!bufferOverflowBytes || !chipOverruns) {
            return HID_UART_INVALID_PARAMETER;
        }
        uartStatus(bridge); // an overrun since the last look counts now
        std::lock_guard lock(bridge.received.mutex);
        *bufferOverflowBytes = bridge.received.overflowBytes;
        *chipOverruns = bridge.received.chipOverruns;
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_CloseCountingDropped(HID_UART_DEVICE device, uint32_t* droppedBytes) {
    if (droppedBytes) {
        *droppedBytes = 0;
    }
    return guarded([&]() -> HID_UART_STATUS {
        std::shared_ptr<OpenBridge> bridge;
        {
            Library& lib = library();
            std::lock_guard lock(lib.mutex);
            const auto it = lib.open.find(reinterpret_cast<uintptr_t>(device));
            if (it == lib.open.end()) {
                return HID_UART_INVALID_HANDLE;
            }
            bridge = std::move(it->second);
            lib.open.erase(it);
        }
        std::lock_guard lock(bridge->mutex);
        // The reader may be inside a read of this connection: it stops
        // before the connection goes.
        bridge->stopReader();
        const std::size_t left = awaitTxEmpty(*bridge);
        // The handle is freed whatever happens. A bridge that has left the
        // bus needs no disabling, so its close is no failure: only a bridge
        // still there that refuses to stop is reported, and one whose FIFO
        // or kernel still held bytes. Those never go out: the next open
        // purges the TX FIFO before it enables the UART.
        const bool disabled = setFeature(*bridge, report::encodeUartEnable(false));
        const bool gone = bridge->connection->gone();
        bridge->connection.reset();
        if (gone) {
            return HID_UART_SUCCESS;
        }
        if (droppedBytes) {
            *droppedBytes = static_cast<uint32_t>(std::min<std::size_t>(left, UINT32_MAX));
        }
        if (!disabled) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        return left == 0 ? HID_UART_SUCCESS : HID_UART_WRITE_TIMED_OUT;
    });
}

} // extern "C"
