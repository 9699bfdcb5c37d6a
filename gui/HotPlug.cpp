// Arrival and removal of HID interfaces while the dialog runs.
#include "gui/TamselDlg.h"

#include "core/NarrowString.h"

#include <array>

bool CTamselDlg::OnDeviceChange(unsigned eventCode, const platform::DeviceBroadcast* record) {
    const bool arrivalOrRemoval =
        eventCode == platform::DBT_DEVICEARRIVAL || eventCode == platform::DBT_DEVICEREMOVECOMPLETE;
    if (arrivalOrRemoval && record != nullptr &&
        record->deviceType == platform::DBT_DEVTYP_DEVICEINTERFACE) {
        if (eventCode == platform::DBT_DEVICEREMOVECOMPLETE) {
            std::array<char, HID_UART_DEVICE_STRLEN> path{};
            if (HidUart_GetOpenedString(m_hidUart, path.data(), HID_UART_GET_PATH_STR) ==
                    HID_UART_SUCCESS &&
                platform::FromNarrow(path.data(), path.size())
                        .compare(record->name, Qt::CaseInsensitive) == 0) {
                Disconnect();
            }
        }
        UpdateDeviceList();
    }
    UpdateControlStates();
    return true;
}
