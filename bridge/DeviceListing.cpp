// The calling thread's listing, the strings of a listed device, and the
// sequence that opens one as a bridge the C API can hand out.
#include "bridge/DeviceListing.h"

#include "bridge/ReportCodec.h"
#include "bridge/ReportDescriptor.h"
#include "bridge/Utf8Text.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace bridge::detail {

thread_local Listing t_listing;

// The listing names each device once, however many collections it has.
std::vector<HidDeviceInfo> uniqueByPath(std::vector<HidDeviceInfo> devices) {
    std::set<std::string> seen;
    std::erase_if(devices,
                  [&](const HidDeviceInfo& info) { return !seen.insert(info.path).second; });
    return devices;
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

HID_UART_STATUS openListed(HidTransport& transport, const HidDeviceInfo& info,
                           std::shared_ptr<OpenBridge>& bridge) {
    OpenResult opened = transport.open(info.path);
    if (!opened.connection) {
        return openStatus(opened.error == OpenError::None ? OpenError::Failed : opened.error);
    }
    // hidraw gives a new device the lowest free node number, so the node
    // listed may hold another bridge by now: nothing goes to one that
    // is not the bridge named.
    if (opened.connection->serialNumber() != info.serialNumber) {
        return HID_UART_DEVICE_NOT_FOUND;
    }
    // Report lengths come from the descriptor. One that cannot be parsed,
    // or lacks a report we exchange, or declares one too short for its
    // bytes or too long for a report buffer, is not a bridge we can
    // drive: "device not supported" says so better than an I/O error.
    const std::vector<uint8_t> descriptor = opened.connection->reportDescriptor();
    if (descriptor.empty()) {
        return HID_UART_DEVICE_IO_FAILED;
    }
    const auto layout = report::parseReportDescriptor(descriptor);
    if (!layout || !report::missingForBridge(*layout).empty()) {
        return HID_UART_DEVICE_NOT_SUPPORTED;
    }
    bridge = std::make_shared<OpenBridge>(std::move(opened.connection), info, std::move(*layout));
    // A report an earlier user handed over may have landed in the TX FIFO
    // after its close disabled the UART (the open waited for the kernel to
    // end it): purged before the UART runs, it never goes out behind that
    // user's back, whether the chip keeps its FIFO across a disable or not.
    if (!setFeature(*bridge, report::encodePurge(report::kPurgeTx))) {
        return HID_UART_DEVICE_IO_FAILED;
    }
    // The chip keeps its UART off after power-up and reset. A Set has no
    // acknowledgement, and firmware may ignore one it does not like, so
    // the enable counts only once it reads back.
    const auto enabled = setFeature(*bridge, report::encodeUartEnable(true))
                             ? getFeature(*bridge->connection, report::kUartEnable)
                             : std::nullopt;
    const auto readBack = enabled ? report::decodeUartEnable(*enabled) : std::nullopt;
    if (!readBack || !*readBack) {
        return HID_UART_DEVICE_IO_FAILED;
    }
    // Unasked, the count vouches for nothing, and the first write asks.
    bridge->txCount.setLine(report::byteTimeOnLine(report::kPowerUpConfig), false,
                            bridge->connection->clock().now());
    askTxFifo(*bridge);
    bridge->startReader();
    return HID_UART_SUCCESS;
}

} // namespace bridge::detail
