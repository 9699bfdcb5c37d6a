// Polling the bridge for received bytes while connected.
#include "gui/TamselDlg.h"

#include "gui/HexEdit.h"
#include "gui/ControlIds.h"

#include <array>

namespace {
constexpr uint32_t kReadChunkBytes = 1000;
} // namespace

void CTamselDlg::OnTimer(unsigned timerId) {
    if (timerId == ID_TIMER_READ) {
        PollReceive();
    }
}

void CTamselDlg::PollReceive() {
    std::array<uint8_t, kReadChunkBytes> buffer{};
    uint32_t count = 0;
    const HID_UART_STATUS status = HidUart_Read(m_hidUart, buffer.data(), kReadChunkBytes, &count);
    // With a read timeout of 0, "timed out" is the normal answer whenever
    // less than a full buffer was waiting.
    if ((status == HID_UART_SUCCESS || status == HID_UART_READ_TIMED_OUT) && count != 0 &&
        count <= kReadChunkBytes) {
        if (m_editReceive != nullptr) {
            m_editReceive->AppendData(buffer.data(), static_cast<int>(count));
        }
        ProcessReceivedBytes(buffer.data(), static_cast<uint16_t>(count));
    }
}

void CTamselDlg::ProcessReceivedBytes(const uint8_t* bytes, uint16_t count) {
    m_lineAssembler.Feed(bytes, count, [this](const QString& line) { ParseResponseLine(line); });
}

void CTamselDlg::OnBnClickedButtonClear() {
    if (m_editReceive != nullptr) {
        m_editReceive->ClearData();
    }
}
