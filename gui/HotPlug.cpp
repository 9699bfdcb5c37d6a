// Arrival and removal of HID interfaces while the dialog runs.
#include "gui/TamselDlg.h"

#include "core/BridgeSession.h"
#include "core/DeviceList.h"

bool CTamselDlg::OnDeviceChange(unsigned eventCode, const platform::DeviceBroadcast* record) {
    const bool arrivalOrRemoval =
        eventCode == platform::DBT_DEVICEARRIVAL || eventCode == platform::DBT_DEVICEREMOVECOMPLETE;
    if (arrivalOrRemoval && record != nullptr &&
        record->deviceType == platform::DBT_DEVTYP_DEVICEINTERFACE) {
        if (eventCode == platform::DBT_DEVICEREMOVECOMPLETE) {
            const auto path = core::openedString(m_hidUart, HID_UART_GET_PATH_STR);
            if (path && path->compare(record->name, Qt::CaseInsensitive) == 0) {
                Disconnect();
            }
        }
        UpdateDeviceList();
    }
    UpdateControlStates();
    return true;
}

void CTamselDlg::AnnounceRemovalIfGone() {
    // Where no udev daemon runs, a failed read or write is the only sign that
    // the bridge left; it is then handled as the system's removal would be.
    const auto path = core::openedString(m_hidUart, HID_UART_GET_PATH_STR);
    if (path && core::isBridgeGone(*path)) {
        platform::AnnounceRemoval(*path);
    }
}
