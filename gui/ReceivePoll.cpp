// Polling the bridge for received bytes while connected.
#include "gui/TamselDlg.h"

#include "core/ReceivePump.h"
#include "gui/ControlIds.h"
#include "gui/HexEdit.h"

void CTamselDlg::OnTimer(unsigned timerId) {
    if (timerId == ID_TIMER_READ) {
        PollReceive();
    }
}

void CTamselDlg::PollReceive() {
    const core::ReceivedBatch batch = core::readBatch(m_hidUart);
    if (!batch.bytes.empty()) {
        // Only the dump depends on the view; without one the bytes are still parsed below.
        if (m_editReceive != nullptr) {
            m_editReceive->AppendData(batch.bytes.data(), static_cast<int>(batch.bytes.size()));
        }
        ProcessReceivedBytes(batch.bytes.data(), static_cast<uint16_t>(batch.bytes.size()));
    } else if (batch.status != HID_UART_SUCCESS && batch.status != HID_UART_READ_TIMED_OUT) {
        // A timeout just means a quiet line. A failing status that comes along with bytes is not
        // acted on in this poll.
        AnnounceRemovalIfGone();
    }
}

void CTamselDlg::ProcessReceivedBytes(const uint8_t* bytes, uint16_t count) {
    // The assembler is a member, so it lives on from one poll to the next.
    m_lineAssembler.Feed(bytes, count, [this](const QString& line) { ParseResponseLine(line); });
}

void CTamselDlg::OnBnClickedButtonClear() {
    if (m_editReceive != nullptr) {
        // Clears the dump only; the line assembler and the network fields are left alone.
        m_editReceive->ClearData();
    }
}
