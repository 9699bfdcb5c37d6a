/* The bridge library: the HID-to-UART bridge reached through its HID reports.
 *
 * Plain C linkage so that the program depends on nothing but these functions.
 * Every function returns a status; 0 is success. Handles are opaque values
 * that the library checks on every call: a handle that is not open gives
 * HID_UART_INVALID_HANDLE and nothing else happens. A handle's value is a
 * counter, never an address, so a closed handle never comes back to name
 * another bridge.
 *
 * Besides the statuses each function names, any that talks to a bridge or
 * lists them may return HID_UART_UNKNOWN_ERROR when the library itself
 * failed (it ran out of memory, say). A function that takes a handle
 * checks it first, so a handle that is not open gives
 * HID_UART_INVALID_HANDLE even with null pointers.
 *
 * Threads. The library is safe to call from several threads at once:
 * - Calls on different handles run at once; a bridge slow to answer never
 *   holds up calls on another (the library's own registry is never held
 *   across an exchange with a device).
 * - Calls on one handle run one after another: each holds the handle for
 *   its whole exchange, a read or a write for as long as it waits (its
 *   timeout). A second call on the same handle waits for the first to end.
 *   HidUart_IsOpened and HidUart_GetOpenedString exchange nothing and never
 *   wait behind another call.
 * - HidUart_Close may come from any thread; it waits for the call in
 *   progress on that handle to end. A call that comes after it gets
 *   HID_UART_INVALID_HANDLE.
 * - Device indices are per thread: HidUart_GetNumDevices makes the calling
 *   thread's listing, and HidUart_GetString and HidUart_Open on that thread
 *   name its entries. A listing made on another thread (a hot-plug refresh,
 *   a parallel batch) never changes what an index means on this one.
 * - Each open handle has a reader thread of its own that drains the
 *   bridge's input reports into a receive buffer, so no byte is lost while
 *   the caller sleeps; on real bridges, each also has a writer thread that
 *   hands the output reports to the kernel. Neither ever calls back into
 *   the caller.
 *
 * Defaults: an open handle starts with a read timeout and a write timeout
 * of 1000 ms each (HidUart_SetTimeouts changes them). The program's core
 * sets 0 ms and 2000 ms (core/BridgeSession.h, kReadTimeoutMs and
 * kWriteTimeoutMs).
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

/**
 * @brief Lists the attached bridges and counts those with USB ids `vid` and `pid`.
 *
 * The listing replaces the calling thread's former one: indices 0 to *numDevices - 1 name its
 * entries for HidUart_GetString and HidUart_Open on this thread, until this thread lists again.
 * Only bridges are ever listed (10c4:ea80 and 10c4:eab0, see bridge/ReportCodec.h), each once,
 * however many top-level collections hidapi lists it under.
 *
 * @param numDevices Receives the count.
 * @param vid The USB vendor id to count; 0 matches any.
 * @param pid The USB product id to count; 0 matches any.
 *
 * @retval HID_UART_SUCCESS also with a count of 0, when nothing is attached or hidapi could not
 *         start.
 * @retval HID_UART_INVALID_PARAMETER when numDevices is null.
 */
HID_UART_STATUS HidUart_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid);

/**
 * @brief A string of a listed bridge, from the calling thread's last listing; the bridge is not
 *        opened.
 *
 * @param deviceNum Index into the calling thread's listing, counted among the entries that match
 *        `vid` and `pid`.
 * @param vid The USB vendor id, as HidUart_GetNumDevices took it; 0 matches any.
 * @param pid The USB product id, likewise.
 * @param deviceString Receives the string, NUL-terminated UTF-8; must hold HID_UART_DEVICE_STRLEN
 *        bytes. A longer string is cut where a character ends.
 * @param options The kind: HID_UART_GET_VID_STR and HID_UART_GET_PID_STR (four upper-case hex
 *        digits), HID_UART_GET_PATH_STR (the node, /dev/hidrawN), HID_UART_GET_SERIAL_STR,
 *        HID_UART_GET_MANUFACTURER_STR and HID_UART_GET_PRODUCT_STR (as the device reports them;
 *        empty when it has none).
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_DEVICE_NOT_FOUND when this thread listed no such entry, or listed before the
 *         library's transport changed.
 * @retval HID_UART_INVALID_PARAMETER when deviceString is null or the kind is none of the above.
 */
HID_UART_STATUS HidUart_GetString(uint32_t deviceNum, uint16_t vid, uint16_t pid,
                                  char* deviceString, uint32_t options);

/**
 * @brief Opens a listed bridge and makes it ready for UART data.
 *
 * The open checks that the node still holds the bridge listed (the kernel gives a new device the
 * lowest free node, so after an unplug it may hold another), reads the report descriptor (every
 * report is then sent at the length it declares), purges the chip's TX FIFO (so that nothing an
 * earlier user left there goes out), enables the UART and reads the enable back, asks the chip how
 * full its TX FIFO is, and starts the handle's reader. The UART keeps the settings the chip has
 * (115200 baud, 8N1, no flow control after power-up): set them with HidUart_SetUartConfig. Both
 * timeouts start at 1000 ms.
 *
 * @param device Receives the handle; set to null first, and left null when the open fails.
 * @param deviceNum Index into the calling thread's listing (HidUart_GetNumDevices), counted among
 *        the entries that match `vid` and `pid`.
 * @param vid The USB vendor id; 0 matches any.
 * @param pid The USB product id; 0 matches any.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_PARAMETER when device is null.
 * @retval HID_UART_DEVICE_NOT_FOUND when this thread listed no such entry, the node is gone or is
 *         no hidraw node, or it now holds a bridge of another serial number.
 * @retval HID_UART_DEVICE_ACCESS_ERROR when the user may not open the node (the udev rule is not in
 *         force).
 * @retval HID_UART_DEVICE_NOT_SUPPORTED when the report descriptor cannot be parsed or lacks a
 *         report the library exchanges.
 * @retval HID_UART_DEVICE_IO_FAILED when the node would not open for another reason, the descriptor
 *         could not be read, the purge was not taken, or the UART enable was not taken or did not
 *         read back.
 */
HID_UART_STATUS HidUart_Open(HID_UART_DEVICE* device, uint32_t deviceNum, uint16_t vid,
                             uint16_t pid);

/**
 * @brief Closes an open handle. The handle is freed whatever the status.
 *
 * The reader stops first. Then the chip's TX FIFO, and any report still in the kernel, get the line
 * time of what they hold (plus 20 ms) to go out, and the UART is disabled.
 *
 * @param device An open handle, from HidUart_Open.
 *
 * @retval HID_UART_SUCCESS when everything written went out and the UART was disabled, and also for
 *         a bridge that left the bus (it needs no disabling).
 * @retval HID_UART_INVALID_HANDLE when the handle is not open; nothing happens.
 * @retval HID_UART_WRITE_TIMED_OUT when the bridge is there but bytes were still in its FIFO or in
 *         the kernel at the end of that wait (by the chip's word, or by the library's own count
 *         when the chip did not answer): the last bytes written did not leave the bridge, and never
 *         will, as the next open purges the FIFO (a peer holding CTS off, a chip that stopped).
 *         HidUart_CloseCountingDropped says how many.
 * @retval HID_UART_DEVICE_IO_FAILED when the bridge is there but did not take the UART disable.
 *
 * With no report in the kernel, the close ends the handle's writer thread before it returns. A
 * report still in the kernel (a write blocked on a chip that takes nothing) keeps the writer and
 * the node's handles until the kernel ends it, at most 5 s; the close itself does not wait for
 * that, and the process waits for such writers at exit.
 */
HID_UART_STATUS HidUart_Close(HID_UART_DEVICE device);

/**
 * @brief Whether the handle is open.
 *
 * No report goes out, and the call never waits behind another on the handle: a bridge that was
 * unplugged stays open until it is closed (its removal is announced through the device
 * notifications, and its reads and writes fail).
 *
 * @param device Any handle value.
 * @param opened Receives 1 for an open handle, 0 otherwise (when not null).
 *
 * @retval HID_UART_SUCCESS with *opened = 1.
 * @retval HID_UART_INVALID_HANDLE when the handle is not open.
 * @retval HID_UART_INVALID_PARAMETER when the handle is open but opened is null.
 */
HID_UART_STATUS HidUart_IsOpened(HID_UART_DEVICE device, int32_t* opened);

/**
 * @brief The chip's part number and firmware version (report 0x46), asked of the chip.
 *
 * @param device An open handle, from HidUart_Open.
 * @param partNumber Receives the part number: 0x0A for the 10c4:ea80 part.
 * @param version Receives the chip's firmware version.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_HANDLE when the handle is not open; nothing happens.
 * @retval HID_UART_INVALID_PARAMETER when either pointer is null.
 * @retval HID_UART_DEVICE_IO_FAILED when the chip did not answer or its answer was not a whole
 *         report 0x46.
 */
HID_UART_STATUS HidUart_GetPartNumber(HID_UART_DEVICE device, uint8_t* partNumber,
                                      uint8_t* version);

/**
 * @brief Sets the UART's line settings (report 0x50), in the codes of the enums above.
 *
 * The chip gives no acknowledgement and sets the closest rate it can make: read the settings back
 * with HidUart_GetUartConfig. The library paces its writes by the new line from here on.
 *
 * @param device An open handle, from HidUart_Open.
 * @param baudRate 300 to 1,000,000 with seven or eight data bits, at most 500,000 with five or six.
 * @param dataBits HID_UART_FIVE_DATA_BITS to HID_UART_EIGHT_DATA_BITS.
 * @param parity HID_UART_NO_PARITY to HID_UART_SPACE_PARITY.
 * @param stopBits HID_UART_SHORT_STOP_BIT (one) or HID_UART_LONG_STOP_BIT (1.5 with five data bits,
 *        two otherwise).
 * @param flowControl HID_UART_NO_FLOW_CONTROL or HID_UART_RTS_CTS_FLOW_CONTROL.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_HANDLE when the handle is not open; nothing happens.
 * @retval HID_UART_INVALID_PARAMETER when a value is out of its range; nothing is sent.
 * @retval HID_UART_DEVICE_IO_FAILED when the chip did not take the report.
 */
HID_UART_STATUS HidUart_SetUartConfig(HID_UART_DEVICE device, uint32_t baudRate, uint8_t dataBits,
                                      uint8_t parity, uint8_t stopBits, uint8_t flowControl);

/**
 * @brief The UART's line settings as the chip reports them (report 0x50), in the codes
 *        HidUart_SetUartConfig takes.
 *
 * @param device An open handle, from HidUart_Open.
 * @param baudRate Receives the baud rate.
 * @param dataBits Receives the data bits code.
 * @param parity Receives the parity code.
 * @param stopBits Receives the stop bits code.
 * @param flowControl Receives the flow control code.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_HANDLE when the handle is not open; nothing happens.
 * @retval HID_UART_INVALID_PARAMETER when any pointer is null.
 * @retval HID_UART_DEVICE_IO_FAILED when the chip did not answer or its answer was not a whole
 *         report 0x50.
 */
HID_UART_STATUS HidUart_GetUartConfig(HID_UART_DEVICE device, uint32_t* baudRate, uint8_t* dataBits,
                                      uint8_t* parity, uint8_t* stopBits, uint8_t* flowControl);

/**
 * @brief Sets how long HidUart_Read and HidUart_Write wait, in milliseconds.
 *
 * Each timeout counts from the start of the call, however many bytes it moves. Both start at 1000
 * ms when the handle is opened; any value is taken. The program's core sets 0 ms and 2000 ms
 * (core/BridgeSession.h).
 *
 * @param device An open handle, from HidUart_Open.
 * @param readTimeout For a read; 0: a read returns at once with what is waiting.
 * @param writeTimeout For a write; 0: a write hands over what the TX FIFO has room for now, then
 *        waits at most 20 ms after the last report handed over for the kernel to say it went
 *        through.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_HANDLE when the handle is not open; nothing happens.
 */
HID_UART_STATUS HidUart_SetTimeouts(HID_UART_DEVICE device, uint32_t readTimeout,
                                    uint32_t writeTimeout);

/**
 * @brief Takes bytes that the bridge received on its UART, oldest first.
 *
 * The bytes come from the handle's receive buffer (256 KiB), which its reader fills from the moment
 * of the open, whether or not anybody reads; what finds it full is dropped and counted
 * (HidUart_GetReceiveLosses). The read waits up to the read timeout for numBytesToRead bytes.
 *
 * @param device An open handle, from HidUart_Open.
 * @param buffer Receives the bytes.
 * @param numBytesToRead How many to take: 1 to 32768.
 * @param numBytesRead Receives how many were taken; set to 0 first (when not null), and valid
 *        whatever the status.
 *
 * @retval HID_UART_SUCCESS when all numBytesToRead bytes were taken.
 * @retval HID_UART_READ_TIMED_OUT when fewer arrived within the read timeout (with a timeout of 0
 *         this is the usual answer), or when the bridge failed after the bytes taken arrived: the
 *         next read then fails.
 * @retval HID_UART_READ_ERROR when the bridge failed or left the bus and no byte was waiting.
 * @retval HID_UART_INVALID_HANDLE when the handle is not open; nothing happens.
 * @retval HID_UART_INVALID_PARAMETER when buffer or numBytesRead is null.
 * @retval HID_UART_INVALID_REQUEST_LENGTH when numBytesToRead is 0 or above 32768.
 */
HID_UART_STATUS HidUart_Read(HID_UART_DEVICE device, uint8_t* buffer, uint32_t numBytesToRead,
                             uint32_t* numBytesRead);

/**
 * @brief Sends bytes on the bridge's UART.
 *
 * The bytes go in reports of at most 63, in order. A report is handed to the kernel only when the
 * chip's TX FIFO (480 bytes) has room for it: by the library's own count of what the line has
 * drained while that count vouches for it, otherwise by asking the chip (report 0x42) while no
 * report is on its way. A report the chip has no room for would block in the kernel for 5 s,
 * holding a lock that every hidraw device on the machine shares: at most one report at a time is
 * ever left there. The write timeout covers the whole call, whatever its length.
 *
 * @param device An open handle, from HidUart_Open.
 * @param buffer The bytes.
 * @param numBytesToWrite How many: 1 to 4096.
 * @param numBytesWritten Receives how many bytes were handed to the kernel and not dropped by it;
 *        set to 0 first (when not null), and valid whatever the status.
 *
 * @retval HID_UART_SUCCESS when every byte was handed over and the kernel says each report went
 *         through to the chip.
 * @retval HID_UART_WRITE_TIMED_OUT when the FIFO did not make room within the write timeout (a peer
 *         holding CTS off, a chip that takes nothing), or the kernel had not ended the transfers by
 *         then. After a report that the kernel held failed, the handle takes no output until the
 *         chip shows its FIFO empty, when the chip had shown it full (CTS held off), or not before
 *         the bridge is closed and opened again, when the chip had shown room (its OUT endpoint is
 *         stuck, and every report would hold the kernel for 5 s); a write meanwhile times out, in
 *         the second case at once.
 * @retval HID_UART_WRITE_ERROR when the bridge left the bus, did not answer a status request, its
 *         connection refused a report (a failure not yet looked at), or the kernel failed or
 *         dropped a report of this write.
 * @retval HID_UART_INVALID_HANDLE when the handle is not open; nothing happens.
 * @retval HID_UART_INVALID_PARAMETER when buffer or numBytesWritten is null.
 * @retval HID_UART_INVALID_REQUEST_LENGTH when numBytesToWrite is 0 or above 4096.
 *
 * What a write that did not succeed has sent: only the first *numBytesWritten bytes can reach the
 * UART. They were handed to the kernel and not dropped, and a report of them still in the kernel
 * may go out after the call returned, for as long as the kernel offers it (up to 5 s); the bytes
 * after them were never handed over, or were dropped, and never go out. So after a timed-out write,
 * read the device back before sending the same again.
 */
HID_UART_STATUS HidUart_Write(HID_UART_DEVICE device, const uint8_t* buffer,
                              uint32_t numBytesToWrite, uint32_t* numBytesWritten);

/**
 * @brief A string of an open bridge, as it was listed when it was opened.
 *
 * Nothing is asked of the bridge, and the call never waits behind another on the handle.
 *
 * @param device An open handle, from HidUart_Open.
 * @param deviceString Receives the string as HidUart_GetString gives it; must hold
 *        HID_UART_DEVICE_STRLEN bytes.
 * @param options The kind, as for HidUart_GetString.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_HANDLE when the handle is not open; nothing happens.
 * @retval HID_UART_INVALID_PARAMETER when deviceString is null or the kind is unknown.
 */
HID_UART_STATUS HidUart_GetOpenedString(HID_UART_DEVICE device, char* deviceString,
                                        uint32_t options);

/**
 * @brief The HID device interface class GUID, {4D1E55B2-F16F-11CF-88CB-001111000030}: the filter of
 *        the program's device notifications.
 *
 * @param guid Receives the 16 bytes, laid out as HidUartGuid.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_PARAMETER when guid is null.
 */
HID_UART_STATUS HidUart_GetHidGuid(void* guid);

/**
 * @brief This library's version: 1.0.
 *
 * @param major Receives 1.
 * @param minor Receives 0.
 * @param release Receives 1 for a release build (NDEBUG), 0 for a debug one.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_PARAMETER when any pointer is null.
 */
HID_UART_STATUS HidUart_GetLibraryVersion(uint8_t* major, uint8_t* minor, int32_t* release);

/**
 * @brief The version of the HID layer beneath the library.
 *
 * That is the hidapi the process runs with (which may be newer than the headers it was built with),
 * or the emulated bench's transport in the demo and the tests.
 *
 * @param major Receives the major version, cut to 255.
 * @param minor Receives the minor version, cut to 255.
 * @param release Receives 1.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_PARAMETER when any pointer is null.
 */
HID_UART_STATUS HidUart_GetHidLibraryVersion(uint8_t* major, uint8_t* minor, int32_t* release);

/* --- This library's own extensions, beyond the 15 functions above --- */

/**
 * @brief What was lost on the way in since the device was opened.
 *
 * Bytes that found the library's receive buffer full (its reader drains the bridge into it), and
 * how often the chip reported its own RX FIFO overrun (report 0x42). Both counts stop at
 * UINT32_MAX. The chip is asked for report 0x42 first, so that an overrun since the last look
 * counts.
 *
 * @param device An open handle, from HidUart_Open.
 * @param bufferOverflowBytes Receives the bytes dropped at the receive buffer.
 * @param chipOverruns Receives the chip's overruns.
 *
 * @retval HID_UART_SUCCESS
 * @retval HID_UART_INVALID_HANDLE when the handle is not open; nothing happens.
 * @retval HID_UART_INVALID_PARAMETER when either pointer is null.
 */
HID_UART_STATUS HidUart_GetReceiveLosses(HID_UART_DEVICE device, uint32_t* bufferOverflowBytes,
                                         uint32_t* chipOverruns);

/**
 * @brief Closes as HidUart_Close does, with the same statuses, and says how many bytes were
 *        dropped.
 *
 * Those are the bytes the chip's TX FIFO and the kernel still held when the UART was disabled: 0
 * when the close returns success, and for a bridge that left the bus.
 *
 * @param device An open handle, from HidUart_Open.
 * @param droppedBytes Receives the count, cut to UINT32_MAX; set to 0 first; may be null.
 *
 * @retval HID_UART_SUCCESS and the other statuses of HidUart_Close.
 */
HID_UART_STATUS HidUart_CloseCountingDropped(HID_UART_DEVICE device, uint32_t* droppedBytes);

#ifdef __cplusplus
}
#endif

#endif
