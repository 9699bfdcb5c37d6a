// The status bar and the enable rules of the main dialog.
#include "gui/TamselDlg.h"

#include "gui/platform/WinComboBox.h"
#include "gui/ControlIds.h"
#include "gui/StatusBar.h"

#include <array>

void CTamselDlg::InitStatusBar() {
    m_statusBar = new ui::StatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("AFX_IDW_STATUS_BAR"));
    m_statusBar->SetIndicator(IDS_READY);
    // Along the bottom edge of the client area; the dialog does not grow.
    const int height = m_statusBar->sizeHint().height();
    m_statusBar->setGeometry(0, this->height() - height, width(), height);
    m_statusBar->show();
    m_statusBar->SetPaneText(0, QStringLiteral("Not Connected"));
}

void CTamselDlg::EnableUartControls(bool enable) {
    for (int id : {IDC_COMBO_DEVICES, IDC_EDIT_BAUD, IDC_COMBO_DATA_BITS, IDC_COMBO_PARITY,
                   IDC_COMBO_STOP_BITS, IDC_COMBO_FLOW_CONTROL}) {
        if (QWidget* control = GetDlgItem(id)) {
            control->setEnabled(enable);
        }
    }
}

void CTamselDlg::UpdateControlStates() {
    if (QWidget* connect = GetDlgItem(IDC_CHECK_CONNECT)) {
        connect->setEnabled(m_deviceCount != 0);
    }
    for (int id : {IDC_BUTTON_CLEAR_INFO, IDC_BUTTON_REFRESH, IDC_BUTTON_SET_TO_DEVICE, IDC_EDIT_IP,
                   IDC_EDIT_MASK, IDC_COMBO_DHCP, IDC_EDIT_GATEWAY}) {
        if (QWidget* control = GetDlgItem(id)) {
            control->setEnabled(m_connected != 0);
        }
    }
    if (m_deviceCount == 0) {
        for (int id : {IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY, IDC_STATIC_DHCP,
                       IDC_STATIC_IP}) {
            SetDlgItemText(id, QString());
        }
    }
    UpdateData(false);
}
