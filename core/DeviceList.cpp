/*
 * Lists the attached bridges through the library, asking for each string by index. listBridges and
 * acceptedSerialNumbers share one loop that passes over bridges whose serial number cannot be
 * read, while isBridgeGone runs its own loop over device paths. Nothing is cached, so each call
 * enumerates afresh.
 */
#include "core/DeviceList.h"

#include "bridge/HidUart.h"
#include "core/NarrowString.h"
#include "core/SerialNumber.h"

#include <array>
#include <optional>

namespace core {

namespace {
std::optional<QString> listedString(uint32_t index, uint32_t kind) {
    std::array<char, HID_UART_DEVICE_STRLEN> buffer{};
    if (HidUart_GetString(index, 0, 0, buffer.data(), kind) != HID_UART_SUCCESS) {
        return std::nullopt;
    }
    return FromNarrow(buffer.data(), buffer.size());
}

// Serial numbers only, so that a list update reads no more than it needs.
template <typename F> void forEachSerial(F&& onBridge) {
    uint32_t count = 0;
    // A failed enumeration never calls onBridge, so the lists built on it come back empty, just as
    // with no bridge attached.
    if (HidUart_GetNumDevices(&count, 0, 0) != HID_UART_SUCCESS) {
        return;
    }
    for (uint32_t index = 0; index < count; ++index) {
        if (const std::optional<QString> serial = listedString(index, HID_UART_GET_SERIAL_STR)) {
            onBridge(index, *serial);
        }
    }
}
} // namespace

std::vector<BridgeListing> listBridges() {
    std::vector<BridgeListing> bridges;
    forEachSerial([&](uint32_t index, const QString& serial) {
        // The index is still that of the enumeration in progress, so all three strings belong to
        // one bridge. A product or path that cannot be read becomes an empty string and the bridge
        // stays listed.
        bridges.push_back({serial,
                           listedString(index, HID_UART_GET_PRODUCT_STR).value_or(QString()),
                           listedString(index, HID_UART_GET_PATH_STR).value_or(QString())});
    });
    return bridges;
}

bool isBridgeGone(const QString& path) {
    uint32_t count = 0;
    if (HidUart_GetNumDevices(&count, 0, 0) != HID_UART_SUCCESS) {
        // False here means only that the absence is not established.
        return false;
    }
    for (uint32_t index = 0; index < count; ++index) {
        if (listedString(index, HID_UART_GET_PATH_STR) == path) {
            return false;
        }
    }
    return true;
}

QStringList acceptedSerialNumbers() {
    QStringList serials;
    forEachSerial([&](uint32_t, const QString& serial) {
        // The filter applies to this list alone; listBridges also returns serial numbers that are
        // refused here.
        if (bridge::IsAcceptedSerialNumber(serial)) {
            serials.append(serial);
        }
    });
    return serials;
}

} // namespace core
