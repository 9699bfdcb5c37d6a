// The device list: the serial numbers of the attached bridges.
#include "gui/TamselDlg.h"

#include "core/DeviceList.h"
#include "gui/platform/WinComboBox.h"

#include <QStringList>

namespace {
const QString kNoDeviceFound = QStringLiteral("<No Device Found>");
} // namespace

void CTamselDlg::UpdateDeviceList() {
    // Never while the list is open: the close-up runs a fresh update.
    if (m_comboDevices != nullptr && !m_comboDevices->GetDroppedState()) {
        QStringList oldList;
        for (int i = 0; i < m_comboDevices->GetCount(); ++i) {
            oldList.append(m_comboDevices->GetLBText(i));
        }
        QStringList newList = core::acceptedSerialNumbers();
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
