/* The bridge library: the HID-to-UART bridge reached through its HID reports.
 *
 * Plain C linkage so that the program depends on nothing but these functions.
 * Every function returns a status; 0 is success. Handles are opaque values
 * that the library checks on every call: a handle that is not open gives
 * HID_UART_INVALID_HANDLE and nothing else happens.
 */
#ifndef ONDARO_BRIDGE_HIDUART_H
#define ONDARO_BRIDGE_HIDUART_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HID_UART_DEVICE;
typedef uint32_t HID_UART_STATUS;

enum {
    HID_UART_SUCCESS = 0x00,
    HID_UART_DEVICE_NOT_FOUND = 0x01,
    HID_UART_INVALID_HANDLE = 0x02,
    HID_UART_INVALID_DEVICE_OBJECT = 0x03,
    HID_UART_INVALID_PARAMETER = 0x04,
    HID_UART_INVALID_REQUEST_LENGTH = 0x05,
    HID_UART_READ_ERROR = 0x10,
    HID_UART_WRITE_ERROR = 0x11,
    HID_UART_READ_TIMED_OUT = 0x12,
    HID_UART_WRITE_TIMED_OUT = 0x13,
    HID_UART_DEVICE_IO_FAILED = 0x14,
    HID_UART_DEVICE_ACCESS_ERROR = 0x15,
    HID_UART_DEVICE_NOT_SUPPORTED = 0x16,
    HID_UART_UNKNOWN_ERROR = 0xFF
};

/* Kinds of HidUart_GetString and HidUart_GetOpenedString. */
enum {
    HID_UART_GET_VID_STR = 0x01,
    HID_UART_GET_PID_STR = 0x02,
    HID_UART_GET_PATH_STR = 0x03,
    HID_UART_GET_SERIAL_STR = 0x04,
    HID_UART_GET_MANUFACTURER_STR = 0x05,
    HID_UART_GET_PRODUCT_STR = 0x06
};

/* Size of the caller's string buffer, terminator included. */
enum { HID_UART_DEVICE_STRLEN = 260 };

/* UART configuration codes: the same numbers that report 0x50 carries. */
enum {
    HID_UART_FIVE_DATA_BITS = 0,
    HID_UART_SIX_DATA_BITS,
    HID_UART_SEVEN_DATA_BITS,
    HID_UART_EIGHT_DATA_BITS
};
enum {
    HID_UART_NO_PARITY = 0,
    HID_UART_ODD_PARITY,
    HID_UART_EVEN_PARITY,
    HID_UART_MARK_PARITY,
    HID_UART_SPACE_PARITY
};
enum { HID_UART_SHORT_STOP_BIT = 0, HID_UART_LONG_STOP_BIT };
enum { HID_UART_NO_FLOW_CONTROL = 0, HID_UART_RTS_CTS_FLOW_CONTROL };

/* The 16 bytes of an interface class GUID, in the usual field layout. */
typedef struct HidUartGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} HidUartGuid;

HID_UART_STATUS HidUart_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid);
HID_UART_STATUS HidUart_GetString(uint32_t deviceNum, uint16_t vid, uint16_t pid,
                                  char* deviceString, uint32_t options);
HID_UART_STATUS HidUart_Open(HID_UART_DEVICE* device, uint32_t deviceNum, uint16_t vid,
                             uint16_t pid);
HID_UART_STATUS HidUart_Close(HID_UART_DEVICE device);
HID_UART_STATUS HidUart_IsOpened(HID_UART_DEVICE device, int32_t* opened);
HID_UART_STATUS HidUart_GetPartNumber(HID_UART_DEVICE device, uint8_t* partNumber,
                                      uint8_t* version);
HID_UART_STATUS HidUart_SetUartConfig(HID_UART_DEVICE device, uint32_t baudRate, uint8_t dataBits,
                                      uint8_t parity, uint8_t stopBits, uint8_t flowControl);
HID_UART_STATUS HidUart_GetUartConfig(HID_UART_DEVICE device, uint32_t* baudRate, uint8_t* dataBits,
                                      uint8_t* parity, uint8_t* stopBits, uint8_t* flowControl);
HID_UART_STATUS HidUart_SetTimeouts(HID_UART_DEVICE device, uint32_t readTimeout,
                                    uint32_t writeTimeout);
HID_UART_STATUS HidUart_Read(HID_UART_DEVICE device, uint8_t* buffer, uint32_t numBytesToRead,
                             uint32_t* numBytesRead);
HID_UART_STATUS HidUart_Write(HID_UART_DEVICE device, const uint8_t* buffer,
                              uint32_t numBytesToWrite, uint32_t* numBytesWritten);
HID_UART_STATUS HidUart_GetOpenedString(HID_UART_DEVICE device, char* deviceString,
                                        uint32_t options);
HID_UART_STATUS HidUart_GetHidGuid(void* guid);
HID_UART_STATUS HidUart_GetLibraryVersion(uint8_t* major, uint8_t* minor, int32_t* release);
HID_UART_STATUS HidUart_GetHidLibraryVersion(uint8_t* major, uint8_t* minor, int32_t* release);

/* --- This library's own extension, not one of the 15 functions above ---
 *
 * What was lost on the way in since the device was opened: bytes that found
 * the library's receive buffer full (its reader drains the bridge into it),
 * and how often the chip reported its own RX FIFO overrun (report 0x42).
 * Both counts stop at UINT32_MAX. */
HID_UART_STATUS HidUart_GetReceiveLosses(HID_UART_DEVICE device, uint32_t* bufferOverflowBytes,
                                         uint32_t* chipOverruns);

/* Closes as HidUart_Close does, and says how many bytes were dropped: those
 * the chip's TX FIFO and the kernel still held when the UART was disabled
 * (0 when the close returns success). */
HID_UART_STATUS HidUart_CloseCountingDropped(HID_UART_DEVICE device, uint32_t* droppedBytes);

#ifdef __cplusplus
}
#endif

#endif
