#include "bridge/HidUart.h"

#include "bridge/HidTransport.h"
#include "bridge/HidapiTransport.h"
#include "bridge/ReportCodec.h"
#include "bridge/Utf8Text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace {

using namespace bridge;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kLibraryVersionMajor = 1;
constexpr uint8_t kLibraryVersionMinor = 0;
#ifdef NDEBUG
constexpr int32_t kLibraryRelease = 1;
#else
constexpr int32_t kLibraryRelease = 0;
#endif

constexpr uint32_t kDefaultReadTimeoutMs = 1000;
constexpr uint32_t kDefaultWriteTimeoutMs = 1000;

// Each report of a write may wait the whole write timeout, so the bound on a
// write bounds how long one call can block: 4096 bytes are 66 reports.
constexpr uint32_t kMaxWriteLength = 4096;
// A read only waits its timeout once; the bound only stops a wild count (a
// negative number passed as unsigned, say) from being taken as a request.
constexpr uint32_t kMaxReadLength = 32768;

// The HID device interface class.
constexpr HidUartGuid kHidInterfaceGuid = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
static_assert(sizeof(HidUartGuid) == 16);

struct OpenBridge {
    // Serialises the calls on one handle; each runs its report exchange whole.
    std::mutex mutex;
    // Null once closed: a call that found the bridge just before Close took
    // it out of the registry then sees a closed handle.
    std::unique_ptr<HidConnection> connection;
    const HidDeviceInfo info;
    uint32_t readTimeoutMs = kDefaultReadTimeoutMs;
    uint32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    // Bytes of an input report beyond what a read asked for.
    std::deque<uint8_t> pending;

    OpenBridge(std::unique_ptr<HidConnection> c, HidDeviceInfo i)
        : connection(std::move(c)), info(std::move(i)) {}
};

struct Library {
    // Guards everything below. Report exchanges on an open bridge run under
    // that bridge's own mutex, so a slow read never blocks other handles.
    std::mutex mutex;
    HidTransport* selected = nullptr;
    std::unique_ptr<HidapiTransport> hidapi;
    std::vector<HidDeviceInfo> devices;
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

    const HidDeviceInfo* listed(uint32_t index, uint16_t vid, uint16_t pid) const {
        for (const HidDeviceInfo& info : devices) {
            if ((vid == 0 || info.vendorId == vid) && (pid == 0 || info.productId == pid)) {
                if (index == 0) {
                    return &info;
                }
                --index;
            }
        }
        return nullptr;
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

int toTimeout(uint32_t ms) {
    return static_cast<int>(std::min<uint32_t>(ms, INT_MAX));
}

bool setFeature(HidConnection& connection, const std::vector<uint8_t>& report) {
    return connection.sendFeatureReport(report) > 0;
}

std::optional<std::vector<uint8_t>> getFeature(HidConnection& connection, uint8_t id) {
    std::vector<uint8_t> report(report::kFeatureReportSize, 0);
    report[0] = id;
    const int got = connection.getFeatureReport(report);
    if (got <= 0) {
        return std::nullopt;
    }
    report.resize(std::min(static_cast<std::size_t>(got), report.size()));
    return report;
}

std::optional<std::string> deviceString(const HidDeviceInfo& info, uint32_t kind) {
    const auto hex4 = [](uint16_t id) {
        char text[5];
        std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
        return std::string(text);
    };
    switch (kind) {
    case HID_UART_GET_VID_STR:
        return hex4(info.vendorId);
    case HID_UART_GET_PID_STR:
        return hex4(info.productId);
    case HID_UART_GET_PATH_STR:
        return info.path;
    case HID_UART_GET_SERIAL_STR:
        return info.serialNumber;
    case HID_UART_GET_MANUFACTURER_STR:
        return info.manufacturer;
    case HID_UART_GET_PRODUCT_STR:
        return info.product;
    default:
        return std::nullopt;
    }
}

// The caller's buffer is HID_UART_DEVICE_STRLEN bytes whatever the device
// reports, so cut long strings where a character ends.
HID_UART_STATUS copyString(const HidDeviceInfo& info, uint32_t kind, char* out) {
    const std::optional<std::string> text = deviceString(info, kind);
    if (!text) {
        return HID_UART_INVALID_PARAMETER;
    }
    const std::size_t length = utf8PrefixLength(*text, HID_UART_DEVICE_STRLEN - 1);
    std::memcpy(out, text->data(), length);
    out[length] = '\0';
    return HID_UART_SUCCESS;
}

HID_UART_STATUS openStatus(OpenError error) {
    switch (error) {
    case OpenError::AccessDenied:
        return HID_UART_DEVICE_ACCESS_ERROR;
    case OpenError::NotFound:
        return HID_UART_DEVICE_NOT_FOUND;
    default:
        return HID_UART_DEVICE_IO_FAILED;
    }
}

} // namespace

namespace bridge {

void SetHidTransport(HidTransport* transport) {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    lib.selected = transport;
    // The list named the previous transport's devices.
    lib.devices.clear();
}

} // namespace bridge

extern "C" {

HID_UART_STATUS HidUart_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid) {
    return guarded([&]() -> HID_UART_STATUS {
        if (!numDevices) {
            return HID_UART_INVALID_PARAMETER;
        }
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        lib.devices = lib.transport().enumerate();
        uint32_t count = 0;
        while (lib.listed(count, vid, pid)) {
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
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        const HidDeviceInfo* info = lib.listed(deviceNum, vid, pid);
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
        std::lock_guard lock(lib.mutex);
        const HidDeviceInfo* info = lib.listed(deviceNum, vid, pid);
        if (!info) {
            return HID_UART_DEVICE_NOT_FOUND;
        }
        OpenResult opened = lib.transport().open(info->path);
        if (!opened.connection) {
            return openStatus(opened.error == OpenError::None ? OpenError::Failed : opened.error);
        }
        // The chip keeps its UART off after power-up and reset.
        if (!setFeature(*opened.connection, report::encodeUartEnable(true))) {
            return HID_UART_DEVICE_IO_FAILED;
        }
        const uintptr_t handle = ++lib.lastHandle;
        lib.open.emplace(handle, std::make_shared<OpenBridge>(std::move(opened.connection), *info));
        *device = reinterpret_cast<HID_UART_DEVICE>(handle);
        return HID_UART_SUCCESS;
    });
}

HID_UART_STATUS HidUart_Close(HID_UART_DEVICE device) {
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
        // The handle is freed whatever happens. A bridge that has left the
        // bus needs no disabling, so its close is no failure: only a bridge
        // still there that refuses to stop is reported.
        const bool disabled = setFeature(*bridge->connection, report::encodeUartEnable(false));
        const bool gone = !disabled && bridge->connection->gone();
        bridge->connection.reset();
        bridge->pending.clear();
        return disabled || gone ? HID_UART_SUCCESS : HID_UART_DEVICE_IO_FAILED;
    });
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
        return setFeature(*bridge.connection, report::encodeUartConfig(config))
                   ? HID_UART_SUCCESS
                   : HID_UART_DEVICE_IO_FAILED;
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
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(bridge.readTimeoutMs);

        uint32_t got = 0;
        const auto take = [&](auto first, auto last) {
            const auto count = std::min<std::ptrdiff_t>(last - first, numBytesToRead - got);
            std::copy(first, first + count, buffer + got);
            got += static_cast<uint32_t>(count);
            return first + count;
        };
        bridge.pending.erase(bridge.pending.begin(),
                             take(bridge.pending.begin(), bridge.pending.end()));

        HID_UART_STATUS status = HID_UART_SUCCESS;
        std::array<uint8_t, report::kInputReportSize> input{};
        while (got < numBytesToRead) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const int waitMs = toTimeout(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)));
            const int length = bridge.connection->read(input, waitMs);
            if (length < 0) {
                status = HID_UART_READ_ERROR;
                break;
            }
            if (length == 0) {
                break;
            }
            const auto data = report::decodeDataReport(
                std::span(input).first(std::min<std::size_t>(length, input.size())));
            const auto rest = take(data.begin(), data.end());
            bridge.pending.insert(bridge.pending.end(), rest, data.end());
            // Empty reports must not keep an expired read going forever.
            if (data.empty() && waitMs == 0) {
                break;
            }
        }
        *numBytesRead = got;
        if (status == HID_UART_SUCCESS && got < numBytesToRead) {
            status = HID_UART_READ_TIMED_OUT;
        }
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
        const int timeoutMs = toTimeout(bridge.writeTimeoutMs);
        for (const auto& report :
             report::splitIntoDataReports(std::span(buffer, numBytesToWrite))) {
            const int sent = bridge.connection->write(report, timeoutMs);
            if (sent < 0) {
                return HID_UART_WRITE_ERROR;
            }
            if (sent == 0) {
                return HID_UART_WRITE_TIMED_OUT;
            }
            *numBytesWritten += static_cast<uint32_t>(report::decodeDataReport(report).size());
        }
        return HID_UART_SUCCESS;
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

} // extern "C"
