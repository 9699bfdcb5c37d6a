// Connecting to and disconnecting from the selected bridge.
#include "gui/TamselDlg.h"

#include "core/BridgeSession.h"
#include "core/Messages.h"
#include "gui/BusyCursor.h"
#include "gui/ControlIds.h"
#include "gui/StatusBar.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/Sleep.h"
#include "gui/platform/WinComboBox.h"
#include "protocol/DeviceProtocol.h"

#include <array>

namespace {
// Shown in pane 0 after a failed open and after a disconnect; InitStatusBar starts with the same
// words.
const QString kNotConnected = QStringLiteral("Not Connected");
} // namespace

void CTamselDlg::OnConnect() {
    if (IsDlgButtonChecked(IDC_CHECK_CONNECT)) {
        Connect();
        const gui::BusyCursor busy(this);
        platform::Sleep(protocol::kPauseBeforeQueryMs);
        QueryNetworkSettings();
    } else {
        Disconnect();
    }
}

// The combo boxes are set directly, so they must already hold their items; the baud rate goes
// through m_baudRate and reaches its edit box with UpdateData(false).
void CTamselDlg::SetDefaultUartSettings() {
    m_baudRate = core::UartSettings{}.baudRate;
    m_comboDataBits->SelectString(QStringLiteral("8"));
    m_comboParity->SelectString(QStringLiteral("N"));
    m_comboStopBits->SelectString(QStringLiteral("1"));
    m_comboFlowControl->SelectString(QStringLiteral("No"));
    UpdateData(false);
}

// Codes are list positions, not the numbers shown: "8" is the fourth data bits item and gives 3,
// "HW" gives flow control 1. Reordering a list in DialogTemplate.cpp therefore changes what is
// sent to the bridge.
bool CTamselDlg::GetUartSettings(QString& serialNumber, uint32_t& baudRate, uint8_t& dataBits,
                                 uint8_t& parity, uint8_t& stopBits, uint8_t& flowControl) {
    if (!UpdateData(true)) {
        return false;
    }
    std::array<int, 4> codes{};
    const std::array<platform::WinComboBox*, 4> combos = {m_comboDataBits, m_comboParity,
                                                          m_comboStopBits, m_comboFlowControl};
    for (size_t i = 0; i < combos.size(); ++i) {
        codes[i] = combos[i]->GetCurSel();
        // Caught before the casts below, which would turn the error value into an ordinary-looking
        // code.
        if (codes[i] == platform::CB_ERR) {
            return false;
        }
    }
    baudRate = m_baudRate;
    dataBits = static_cast<uint8_t>(codes[0]);
    parity = static_cast<uint8_t>(codes[1]);
    stopBits = static_cast<uint8_t>(codes[2]);
    flowControl = static_cast<uint8_t>(codes[3]);
    serialNumber = m_comboDevices->GetWindowText();
    return !serialNumber.isEmpty();
}

bool CTamselDlg::OpenDevice(QString serialNumber, uint32_t baudRate, uint8_t dataBits,
                            uint8_t parity, uint8_t stopBits, uint8_t flowControl) {
    core::PartInfo part;
    // The settings are filled by position, and the last four share a type, so a swapped pair would
    // still compile.
    const HID_UART_STATUS status = core::openBridge(
        m_hidUart, serialNumber, {baudRate, dataBits, parity, stopBits, flowControl}, part);
    if (status == HID_UART_SUCCESS) {
        m_partNumber = part.partNumber;
        m_partVersion = part.version;
        m_statusBar->SetPaneText(0, QStringLiteral("Connected to %1").arg(serialNumber));
        m_connected = 1;
    } else {
        platform::MessageBox(this, core::connectFailedText(serialNumber, status));
        m_connected = 0;
        m_statusBar->SetPaneText(0, kNotConnected);
    }
    UpdateControlStates();
    return status == HID_UART_SUCCESS;
}

bool CTamselDlg::Connect() {
    QString serialNumber;
    uint32_t baudRate = 0;
    uint8_t dataBits = 0, parity = 0, stopBits = 0, flowControl = 0;
    // Short-circuiting matters: no open is tried until the settings have been read completely.
    if (GetUartSettings(serialNumber, baudRate, dataBits, parity, stopBits, flowControl) &&
        OpenDevice(serialNumber, baudRate, dataBits, parity, stopBits, flowControl)) {
        EnableUartControls(false);
        UpdateDeviceInformation();
        CheckDlgButton(IDC_CHECK_CONNECT, true);
        SetDlgItemText(IDC_CHECK_CONNECT, QString::fromLatin1(kDisconnectText));
        // Reset before the timer starts, so the first tick begins with an empty line.
        m_lineAssembler.Reset();
        SetTimer(ID_TIMER_READ, kReadTimerPeriodMs);
        UpdateControlStates();
        return true;
    }
    // A click has already checked the button, so failure must take that back.
    CheckDlgButton(IDC_CHECK_CONNECT, false);
    SetDlgItemText(IDC_CHECK_CONNECT, QStringLiteral("&Connect"));
    UpdateControlStates();
    return false;
}

bool CTamselDlg::Disconnect() {
    // Stopped before the close, so no further tick is started on a closed bridge.
    KillTimer(ID_TIMER_READ);
    const HID_UART_STATUS status = HidUart_Close(m_hidUart);
    // A line left unfinished belongs to the bridge that just went.
    m_lineAssembler.Reset();
    // A failed close is reported, but the dialog still goes to its disconnected state; the return
    // value alone carries the failure on.
    if (status != HID_UART_SUCCESS) {
        platform::MessageBox(this, core::disconnectFailedText(status));
    }
    m_statusBar->SetPaneText(0, kNotConnected);
    EnableUartControls(true);
    UpdateDeviceInformation();
    CheckDlgButton(IDC_CHECK_CONNECT, false);
    SetDlgItemText(IDC_CHECK_CONNECT, QStringLiteral("&Connect"));
    // Must precede UpdateControlStates(), which enables the network controls by this value.
    m_connected = 0;
    UpdateControlStates();
    return status == HID_UART_SUCCESS;
}

// Both fields are blanked first, so a failed product read or an unknown manufacturer leaves
// nothing from the previous bridge. The manufacturer is looked up from the product text.
void CTamselDlg::UpdateDeviceInformation() {
    SetDlgItemText(IDC_STATIC_MANUFACTURER, QString());
    SetDlgItemText(IDC_STATIC_PRODUCT, QString());
    if (const auto product = core::openedString(m_hidUart, HID_UART_GET_PRODUCT_STR)) {
        SetDlgItemText(IDC_STATIC_PRODUCT, *product);
        const QString manufacturer = core::manufacturerForProduct(*product);
        if (!manufacturer.isEmpty()) {
            SetDlgItemText(IDC_STATIC_MANUFACTURER, manufacturer);
        }
    }
}
