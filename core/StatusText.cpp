/*
 * Maps a bridge status to fixed English text by a linear search of a constant table, with one
 * fallback for codes that are not in it.
 */
#include "core/StatusText.h"

#include <algorithm>
#include <iterator>

namespace {

struct StatusEntry {
    HID_UART_STATUS status;
    const char* text;
};

// Entries are found by their status, not by position, so their order is free; if a status stood
// here twice, the first entry would win.
constexpr StatusEntry kStatusTexts[] = {
    {HID_UART_SUCCESS, "Success"},
    {HID_UART_DEVICE_NOT_FOUND, "Device not found"},
    {HID_UART_INVALID_HANDLE, "Invalid handle"},
    {HID_UART_INVALID_DEVICE_OBJECT, "Invalid device object"},
    {HID_UART_INVALID_PARAMETER, "Invalid parameter"},
    {HID_UART_INVALID_REQUEST_LENGTH, "Invalid request length"},
    {HID_UART_READ_ERROR, "Read error"},
    {HID_UART_WRITE_ERROR, "Write error"},
    {HID_UART_READ_TIMED_OUT, "Read timed out"},
    {HID_UART_WRITE_TIMED_OUT, "Write timed out"},
    {HID_UART_DEVICE_IO_FAILED, "Device I/O failed"},
    {HID_UART_DEVICE_ACCESS_ERROR, "Device access error"},
    {HID_UART_DEVICE_NOT_SUPPORTED, "Device not supported"},
    {HID_UART_UNKNOWN_ERROR, "Unknown error"},
};

// Differs from "Unknown error", which is a status of its own in the table.
constexpr const char* kUnknownStatus = "Unknown status";

} // namespace

QString GetStatusText(HID_UART_STATUS status) {
    const auto entry = std::find_if(std::begin(kStatusTexts), std::end(kStatusTexts),
                                    [status](const StatusEntry& e) { return e.status == status; });
    // The texts are read as Latin-1, so keep them ASCII: UTF-8 characters would come out garbled.
    return QString::fromLatin1(entry != std::end(kStatusTexts) ? entry->text : kUnknownStatus);
}
