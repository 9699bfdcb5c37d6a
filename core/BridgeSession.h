// One bridge, from finding it by serial number to closing it: the steps
// that every front end runs the same way, with their statuses.
#pragma once

#include "bridge/HidUart.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace core {

// The line the XKV devices speak: 115200 baud, 8N1, no flow control. The
// codes are the indices of the dialog's combo boxes and of report 0x50.
struct UartSettings {
    uint32_t baudRate = 115200;
    uint8_t dataBits = HID_UART_EIGHT_DATA_BITS;
    uint8_t parity = HID_UART_NO_PARITY;
    uint8_t stopBits = HID_UART_SHORT_STOP_BIT;
    uint8_t flowControl = HID_UART_NO_FLOW_CONTROL;

    friend bool operator==(const UartSettings&, const UartSettings&) = default;
};

// Reads return at once with what is waiting; a write that the bridge does
// not take in this time fails.
constexpr uint32_t kReadTimeoutMs = 0;
constexpr uint32_t kWriteTimeoutMs = 2000;

// Index, in a fresh enumeration, of the first bridge whose string of this
// kind (HID_UART_GET_PATH_STR, ...) is exactly `text`; nothing when the
// enumeration fails or none matches.
std::optional<uint32_t> findListedBridge(uint32_t kind, const QString& text);
// The same by serial number.
std::optional<uint32_t> findBridgeBySerial(const QString& serialNumber);

struct PartInfo {
    uint8_t partNumber = 0;
    uint8_t version = 0;
};

// Finds the bridge, opens it into `handle`, reads its part number, sets the
// UART and reads it back, then sets the timeouts. The first failure ends the
// sequence: the bridge is closed again and that status returned, with
// HID_UART_DEVICE_NOT_FOUND when no bridge has the serial number and
// HID_UART_INVALID_PARAMETER when the configuration read back differs.
HID_UART_STATUS openBridge(HID_UART_DEVICE& handle, const QString& serialNumber,
                           const UartSettings& settings, PartInfo& part);
// The same steps for the bridge at `index` of the calling thread's latest
// listing, for a caller that must reach one node whatever its serial number.
HID_UART_STATUS openBridgeAt(HID_UART_DEVICE& handle, uint32_t index, const UartSettings& settings,
                             PartInfo& part);

// A bridge held open for as long as this object lives; for front ends that
// keep no handle of their own.
class BridgeSession {
public:
    BridgeSession() = default;
    ~BridgeSession();
    BridgeSession(const BridgeSession&) = delete;
    BridgeSession& operator=(const BridgeSession&) = delete;

    HID_UART_STATUS open(const QString& serialNumber, const UartSettings& settings = {});
    // As openBridgeAt.
    HID_UART_STATUS openAt(uint32_t index, const UartSettings& settings = {});
    // Closes an open bridge; closing twice is harmless.
    HID_UART_STATUS close();

    HID_UART_DEVICE handle() const { return m_handle; }
    const PartInfo& part() const { return m_part; }

private:
    HID_UART_DEVICE m_handle = nullptr;
    PartInfo m_part;
    bool m_open = false;
};

// True when `handle` names an open bridge.
bool isBridgeOpen(HID_UART_DEVICE handle);

// A string of the open bridge (HID_UART_GET_PATH_STR, ..._PRODUCT_STR, ...).
std::optional<QString> openedString(HID_UART_DEVICE handle, uint32_t kind);

// What the dialog shows as the maker: our own devices say so in their
// product name; the bridge's manufacturer string is the chip vendor's.
QString manufacturerForProduct(const QString& product);

} // namespace core
