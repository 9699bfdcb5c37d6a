/*
 * Finds a bridge in the library's enumeration, opens and configures it, and closes it again. The
 * free functions work on a handle that the caller keeps; BridgeSession wraps them with a handle of
 * its own and a flag that says whether there is something to close. A failed open leaves nothing
 * open, so callers need no cleanup of their own after an error status.
 */
#include "core/BridgeSession.h"

#include "core/NarrowString.h"

#include <array>

namespace core {

std::optional<uint32_t> findListedBridge(uint32_t kind, const QString& text) {
    uint32_t count = 0;
    if (HidUart_GetNumDevices(&count, 0, 0) != HID_UART_SUCCESS) {
        return std::nullopt;
    }
    for (uint32_t index = 0; index < count; ++index) {
        std::array<char, HID_UART_DEVICE_STRLEN> buffer{};
        // A string that cannot be read counts as no match, and the search goes on with the next
        // index.
        if (HidUart_GetString(index, 0, 0, buffer.data(), kind) == HID_UART_SUCCESS &&
            FromNarrow(buffer.data(), buffer.size()) == text) {
            return index;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> findBridgeBySerial(const QString& serialNumber) {
    return findListedBridge(HID_UART_GET_SERIAL_STR, serialNumber);
}

HID_UART_STATUS openBridgeAt(HID_UART_DEVICE& handle, uint32_t index, const UartSettings& settings,
                             PartInfo& part) {
    // Each step runs only while every step before it succeeded.
    HID_UART_STATUS status = HidUart_Open(&handle, index, 0, 0);
    if (status == HID_UART_SUCCESS) {
        // `part` is filled before the UART is configured, so it may hold new values even when a
        // later step fails.
        status = HidUart_GetPartNumber(handle, &part.partNumber, &part.version);
    }
    if (status == HID_UART_SUCCESS) {
        status = HidUart_SetUartConfig(handle, settings.baudRate, settings.dataBits,
                                       settings.parity, settings.stopBits, settings.flowControl);
    }
    UartSettings readBack;
    if (status == HID_UART_SUCCESS) {
        status = HidUart_GetUartConfig(handle, &readBack.baudRate, &readBack.dataBits,
                                       &readBack.parity, &readBack.stopBits, &readBack.flowControl);
    }
    // The library accepting the settings is not enough: the open succeeds only if all five values
    // read back equal those asked for.
    if (status == HID_UART_SUCCESS && !(readBack == settings)) {
        status = HID_UART_INVALID_PARAMETER;
    }
    if (status == HID_UART_SUCCESS) {
        status = HidUart_SetTimeouts(handle, kReadTimeoutMs, kWriteTimeoutMs);
    }
    if (status != HID_UART_SUCCESS) {
        // Also when the open failed: a handle that is not open is ignored.
        HidUart_Close(handle);
    }
    return status;
}

HID_UART_STATUS openBridge(HID_UART_DEVICE& handle, const QString& serialNumber,
                           const UartSettings& settings, PartInfo& part) {
    // The index belongs to the enumeration just made, so it is used at once; another listing in
    // between could give it to a different bridge.
    if (const std::optional<uint32_t> index = findBridgeBySerial(serialNumber)) {
        return openBridgeAt(handle, *index, settings, part);
    }
    // The caller's handle may still name a bridge it opened before.
    HidUart_Close(handle);
    return HID_UART_DEVICE_NOT_FOUND;
}

BridgeSession::~BridgeSession() {
    close();
}

HID_UART_STATUS BridgeSession::open(const QString& serialNumber, const UartSettings& settings) {
    // The previous bridge must be closed first, because opening overwrites m_handle and would lose
    // the only reference to it.
    close();
    const HID_UART_STATUS status = openBridge(m_handle, serialNumber, settings, m_part);
    // openBridge has already closed the handle on failure, so the flag stays false and the
    // destructor does not close it again.
    m_open = status == HID_UART_SUCCESS;
    return status;
}

HID_UART_STATUS BridgeSession::openAt(uint32_t index, const UartSettings& settings) {
    close();
    const HID_UART_STATUS status = openBridgeAt(m_handle, index, settings, m_part);
    m_open = status == HID_UART_SUCCESS;
    return status;
}

HID_UART_STATUS BridgeSession::close() {
    if (!m_open) {
        return HID_UART_SUCCESS;
    }
    // Cleared before the library call, so a close that fails reports its status once and later
    // calls return success without touching the handle.
    m_open = false;
    return HidUart_Close(m_handle);
}

bool isBridgeOpen(HID_UART_DEVICE handle) {
    int32_t opened = 0;
    // `opened` counts only when the query itself succeeded; a failing query reads as not open.
    return HidUart_IsOpened(handle, &opened) == HID_UART_SUCCESS && opened != 0;
}

std::optional<QString> openedString(HID_UART_DEVICE handle, uint32_t kind) {
    std::array<char, HID_UART_DEVICE_STRLEN> buffer{};
    if (HidUart_GetOpenedString(handle, buffer.data(), kind) != HID_UART_SUCCESS) {
        return std::nullopt;
    }
    return FromNarrow(buffer.data(), buffer.size());
}

QString manufacturerForProduct(const QString& product) {
    // The match is case-sensitive and may sit anywhere in the name; other products give an empty
    // string.
    return product.contains(QStringLiteral("XKV"), Qt::CaseSensitive) ? QStringLiteral("Brenvalt")
                                                                      : QString();
}

} // namespace core
