// Text to bytes on the bridge's UART: command lines and the raw box.
#include "gui/TamselDlg.h"

#include "core/StatusText.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/Sleep.h"
#include "core/HexText.h"
#include "gui/ControlIds.h"

namespace {
// Pacing stands in for flow control: the device needs this long per
// character of a command before it takes the next one.
constexpr unsigned kPacingPerCharacterMs = 25;
const QChar kCarriageReturn = QChar(u'\r');
} // namespace

QString CTamselDlg::NormalizeHexText(const QString& text) {
    return protocol::NormalizeHexText(text);
}

bool CTamselDlg::TransmitText(QString text, bool ascii) {
    int32_t opened = 0;
    if (HidUart_IsOpened(m_hidUart, &opened) != HID_UART_SUCCESS || opened == 0) {
        return false;
    }
    if (text.isEmpty()) {
        return false;
    }
    QByteArray bytes;
    if (ascii) {
        bytes = protocol::ToAsciiBytes(text);
    } else {
        const QString cleaned = protocol::NormalizeHexText(text);
        if (cleaned.isEmpty()) {
            return true;
        }
        bytes = protocol::HexPairsToBytes(cleaned);
        SetDlgItemText(IDC_EDIT_TRANSMIT, protocol::SpaceHexPairs(cleaned));
    }
    uint32_t written = 0;
    const HID_UART_STATUS status =
        HidUart_Write(m_hidUart, reinterpret_cast<const uint8_t*>(bytes.constData()),
                      static_cast<uint32_t>(bytes.size()), &written);
    if (status != HID_UART_SUCCESS) {
        platform::MessageBox(this,
                             QStringLiteral("Failed to transmit : %1").arg(GetStatusText(status)));
    }
    return true;
}

bool CTamselDlg::SendCommand(const QString& command, bool pace) {
    const bool result = TransmitText(command + kCarriageReturn, true);
    if (pace) {
        platform::Sleep(kPacingPerCharacterMs * static_cast<unsigned>(command.size()));
    }
    return result;
}

void CTamselDlg::OnBnClickedButtonTransmit() {
    const QString text = GetDlgItemText(IDC_EDIT_TRANSMIT);
    TransmitText(text, IsDlgButtonChecked(IDC_RADIO_ASCII));
}
