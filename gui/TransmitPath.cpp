// Text to bytes on the bridge's UART: command lines and the raw box.
#include "gui/TamselDlg.h"

#include "core/BridgeSession.h"
#include "core/CommandLink.h"
#include "core/HexText.h"
#include "core/Messages.h"
#include "gui/ControlIds.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/Sleep.h"
#include "protocol/DeviceProtocol.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace {

// The box's text exactly as typed, one UTF-16 unit for each character. The
// plain-text conversion would turn a no-break space into a space (which the
// hex cleaner then drops instead of stopping at it) and U+2028 into a line
// break. Only the document's own paragraph breaks, which Enter makes, are
// line breaks, and the box keeps those as CR LF.
QString TypedText(const QWidget* control) {
    const auto* box = qobject_cast<const QPlainTextEdit*>(control);
    if (box == nullptr) {
        return {};
    }
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
    return text;
}

} // namespace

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
    const bool result = TransmitText(command + QLatin1Char(protocol::kCommandEnd), true);
    if (pace) {
        platform::Sleep(core::pacingFor(command));
    }
    return result;
}

void CTamselDlg::OnBnClickedButtonTransmit() {
    const QString text = TypedText(GetDlgItem(IDC_EDIT_TRANSMIT));
    TransmitText(text, IsDlgButtonChecked(IDC_RADIO_ASCII));
}
