// Text to bytes on the bridge's UART: command lines and the raw box.
#include "gui/TamselDlg.h"

#include "core/BridgeSession.h"
#include "core/CommandLink.h"
#include "core/HexText.h"
#include "core/Messages.h"
#include "gui/ControlIds.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/Sleep.h"

QString CTamselDlg::NormalizeHexText(const QString& text) {
    return protocol::NormalizeHexText(text);
}

bool CTamselDlg::TransmitText(QString text, bool ascii) {
    if (!core::isBridgeOpen(m_hidUart) || text.isEmpty()) {
        return false;
    }
    const core::TransmitBytes out = core::transmitBytesFor(text, ascii);
    if (out.bytes.isEmpty()) {
        return true;
    }
    if (out.shownText) {
        SetDlgItemText(IDC_EDIT_TRANSMIT, *out.shownText);
    }
    const HID_UART_STATUS status = core::writeBytes(m_hidUart, out.bytes);
    if (status != HID_UART_SUCCESS) {
        AnnounceRemovalIfGone();
        platform::MessageBox(this, core::transmitFailedText(status));
    }
    return true;
}

bool CTamselDlg::SendCommand(const QString& command, bool pace) {
    const bool result = TransmitText(command + QChar(core::kCommandEnd), true);
    if (pace) {
        platform::Sleep(core::pacingFor(command));
    }
    return result;
}

void CTamselDlg::OnBnClickedButtonTransmit() {
    const QString text = GetDlgItemText(IDC_EDIT_TRANSMIT);
    TransmitText(text, IsDlgButtonChecked(IDC_RADIO_ASCII));
}
