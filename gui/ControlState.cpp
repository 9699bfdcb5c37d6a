// The status bar, the enable rules and the raw-traffic view of the main
// dialog.
#include "gui/TamselDlg.h"

#include "gui/ControlIds.h"
#include "gui/DialogBuilder.h"
#include "gui/DialogTemplate.h"
#include "gui/StatusBar.h"
#include "gui/platform/ScreenArea.h"
#include "gui/platform/WinComboBox.h"

#include <algorithm>
#include <array>
#include <utility>

void CTamselDlg::InitStatusBar() {
    m_statusBar = new ui::StatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("AFX_IDW_STATUS_BAR"));
    m_statusBar->SetIndicator(IDS_READY);
    PlaceStatusBar();
    m_statusBar->show();
    m_statusBar->SetPaneText(0, QStringLiteral("Not Connected"));
}

// Along the bottom edge of the client area; the dialog does not grow for it.
void CTamselDlg::PlaceStatusBar() {
    const int height = m_statusBar->sizeHint().height();
    m_statusBar->setGeometry(0, this->height() - height, width(), height);
}

void CTamselDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (m_statusBar != nullptr) {
        PlaceStatusBar();
    }
}

// Showing the controls changes neither their states nor their contents: the
// UART settings stay disabled while connected, the receive view keeps what
// it holds.
//
// The grown dialog stays inside the screen's available area: it moves up as
// far as it must, and where the area is too short even then, the receive
// view gives up the rest. Hidden again, the dialog returns to its place.
// (On Wayland the compositor places windows; the moves are only asked for.)
void CTamselDlg::ShowRawTraffic(bool show) {
    if (!m_created || show == m_rawTrafficShown) {
        return;
    }
    m_rawTrafficShown = show;
    const QRect area = platform::AvailableArea(*this);
    // The window manager's frame, which the area must hold too.
    const int frameHeight = frameGeometry().height() - height();
    if (show) {
        m_placeBeforeRawTraffic = pos();
        const int grown = m_units->ToPixelsY(ui::RawTrafficLayout().height);
        const int shortenBy = area.isEmpty() ? 0 : grown + frameHeight - area.height();
        ui::ShowHiddenControls(this, ui::MainDialogTemplate(), ui::RawTrafficLayout(), *m_units,
                               true, std::max(shortenBy, 0));
        const int overhang = pos().y() + frameHeight + height() - (area.bottom() + 1);
        if (!area.isEmpty() && overhang > 0) {
            move(pos().x(), std::max(area.top(), pos().y() - overhang));
        }
    } else {
        ui::ShowHiddenControls(this, ui::MainDialogTemplate(), ui::RawTrafficLayout(), *m_units,
                               false);
        if (m_placeBeforeRawTraffic) {
            move(*std::exchange(m_placeBeforeRawTraffic, std::nullopt));
        }
    }
    if (m_statusBar != nullptr) {
        PlaceStatusBar();
    }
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
