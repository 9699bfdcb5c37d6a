// The device list: the serial numbers of the attached bridges.
#include "gui/TamselDlg.h"

#include "core/SerialNumber.h"
#include "core/NarrowString.h"
#include "gui/platform/WinComboBox.h"

#include <QStringList>
#include <array>

namespace {
const QString kNoDeviceFound = QStringLiteral("<No Device Found>");

QStringList ListAcceptedSerialNumbers() {
    QStringList serials;
    uint32_t count = 0;
    if (HidUart_GetNumDevices(&count, 0, 0) != HID_UART_SUCCESS) {
        return serials;
    }
    for (uint32_t index = 0; index < count; ++index) {
        std::array<char, HID_UART_DEVICE_STRLEN> buffer{};
        if (HidUart_GetString(index, 0, 0, buffer.data(), HID_UART_GET_SERIAL_STR) !=
            HID_UART_SUCCESS) {
            continue;
        }
        const QString serial = platform::FromNarrow(buffer.data(), buffer.size());
        if (bridge::IsAcceptedSerialNumber(serial)) {
            serials.append(serial);
        }
    }
    return serials;
}
} // namespace

void CTamselDlg::UpdateDeviceList() {
    // Never while the list is open: the close-up runs a fresh update.
    if (m_comboDevices != nullptr && !m_comboDevices->GetDroppedState()) {
        QStringList oldList;
        for (int i = 0; i < m_comboDevices->GetCount(); ++i) {
            oldList.append(m_comboDevices->GetLBText(i));
        }
        QStringList newList = ListAcceptedSerialNumbers();
        if (newList.isEmpty()) {
            newList.append(kNoDeviceFound);
            m_deviceCount = 0;
        } else {
            m_deviceCount = static_cast<uint16_t>(newList.size());
        }
        // An unchanged list is left alone, so a selection just made survives.
        if (newList != oldList) {
            const QString remembered = m_comboDevices->GetWindowText();
            m_comboDevices->ResetContent();
            for (const QString& item : newList) {
                m_comboDevices->AddString(item);
            }
            if (m_comboDevices->SelectString(remembered) == platform::CB_ERR) {
                m_comboDevices->SetCurSel(0);
            }
        }
    }
    UpdateControlStates();
}

void CTamselDlg::OnDeviceComboOpenClose() {
    UpdateDeviceList();
}
