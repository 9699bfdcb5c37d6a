// Connecting to and disconnecting from the selected bridge.
#include "gui/TamselDlg.h"

#include "core/StatusText.h"
#include "gui/platform/MessageBox.h"
#include "core/NarrowString.h"
#include "gui/platform/Sleep.h"
#include "gui/platform/WinComboBox.h"
#include "gui/ControlIds.h"
#include "gui/StatusBar.h"

#include <array>
#include <optional>

namespace {
constexpr uint32_t kDefaultBaudRate = 115200;
constexpr uint32_t kReadTimeoutMs = 0;
constexpr uint32_t kWriteTimeoutMs = 2000;
constexpr unsigned kPauseBeforeQueryMs = 500;
const QString kNotConnected = QStringLiteral("Not Connected");

std::optional<uint32_t> FindBridgeBySerial(const QString& serialNumber) {
    uint32_t count = 0;
    if (HidUart_GetNumDevices(&count, 0, 0) != HID_UART_SUCCESS) {
        return std::nullopt;
    }
    for (uint32_t index = 0; index < count; ++index) {
        std::array<char, HID_UART_DEVICE_STRLEN> buffer{};
        if (HidUart_GetString(index, 0, 0, buffer.data(), HID_UART_GET_SERIAL_STR) ==
                HID_UART_SUCCESS &&
            platform::FromNarrow(buffer.data(), buffer.size()) == serialNumber) {
            return index;
        }
    }
    return std::nullopt;
}
} // namespace

void CTamselDlg::OnConnect() {
    if (IsDlgButtonChecked(IDC_CHECK_CONNECT)) {
        Connect();
        platform::Sleep(kPauseBeforeQueryMs);
        QueryNetworkSettings();
    } else {
        Disconnect();
    }
}

void CTamselDlg::SetDefaultUartSettings() {
    m_baudRate = kDefaultBaudRate;
    m_comboDataBits->SelectString(QStringLiteral("8"));
    m_comboParity->SelectString(QStringLiteral("N"));
    m_comboStopBits->SelectString(QStringLiteral("1"));
    m_comboFlowControl->SelectString(QStringLiteral("No"));
    UpdateData(false);
}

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
    HID_UART_STATUS status = HID_UART_DEVICE_NOT_FOUND;
    // Each step runs only while every step before it succeeded.
    if (const std::optional<uint32_t> index = FindBridgeBySerial(serialNumber)) {
        status = HidUart_Open(&m_hidUart, *index, 0, 0);
        if (status == HID_UART_SUCCESS) {
            status = HidUart_GetPartNumber(m_hidUart, &m_partNumber, &m_partVersion);
        }
        if (status == HID_UART_SUCCESS) {
            status =
                HidUart_SetUartConfig(m_hidUart, baudRate, dataBits, parity, stopBits, flowControl);
        }
        uint32_t readBaud = 0;
        uint8_t readData = 0, readParity = 0, readStop = 0, readFlow = 0;
        if (status == HID_UART_SUCCESS) {
            status = HidUart_GetUartConfig(m_hidUart, &readBaud, &readData, &readParity, &readStop,
                                           &readFlow);
        }
        if (status == HID_UART_SUCCESS &&
            (readBaud != baudRate || readData != dataBits || readParity != parity ||
             readStop != stopBits || readFlow != flowControl)) {
            status = HID_UART_INVALID_PARAMETER;
        }
        if (status == HID_UART_SUCCESS) {
            status = HidUart_SetTimeouts(m_hidUart, kReadTimeoutMs, kWriteTimeoutMs);
        }
    }

    if (status == HID_UART_SUCCESS) {
        m_statusBar->SetPaneText(0, QStringLiteral("Connected to %1").arg(serialNumber));
        m_connected = 1;
    } else {
        HidUart_Close(m_hidUart);
        platform::MessageBox(
            this,
            QStringLiteral("Failed to connect to %1: %2").arg(serialNumber, GetStatusText(status)));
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
    if (GetUartSettings(serialNumber, baudRate, dataBits, parity, stopBits, flowControl) &&
        OpenDevice(serialNumber, baudRate, dataBits, parity, stopBits, flowControl)) {
        EnableUartControls(false);
        UpdateDeviceInformation();
        CheckDlgButton(IDC_CHECK_CONNECT, true);
        SetDlgItemText(IDC_CHECK_CONNECT, QStringLiteral("&Disconnect"));
        m_lineAssembler.Reset();
        SetTimer(ID_TIMER_READ, kReadTimerPeriodMs);
        UpdateControlStates();
        return true;
    }
    CheckDlgButton(IDC_CHECK_CONNECT, false);
    SetDlgItemText(IDC_CHECK_CONNECT, QStringLiteral("&Connect"));
    UpdateControlStates();
    return false;
}

bool CTamselDlg::Disconnect() {
    KillTimer(ID_TIMER_READ);
    const HID_UART_STATUS status = HidUart_Close(m_hidUart);
    // A line left unfinished belongs to the bridge that just went.
    m_lineAssembler.Reset();
    if (status != HID_UART_SUCCESS) {
        platform::MessageBox(this,
                             QStringLiteral("Failed to disconnect: %1").arg(GetStatusText(status)));
    }
    m_statusBar->SetPaneText(0, kNotConnected);
    EnableUartControls(true);
    UpdateDeviceInformation();
    CheckDlgButton(IDC_CHECK_CONNECT, false);
    SetDlgItemText(IDC_CHECK_CONNECT, QStringLiteral("&Connect"));
    m_connected = 0;
    UpdateControlStates();
    return status == HID_UART_SUCCESS;
}

void CTamselDlg::UpdateDeviceInformation() {
    SetDlgItemText(IDC_STATIC_MANUFACTURER, QString());
    SetDlgItemText(IDC_STATIC_PRODUCT, QString());
    std::array<char, HID_UART_DEVICE_STRLEN> buffer{};
    if (HidUart_GetOpenedString(m_hidUart, buffer.data(), HID_UART_GET_PRODUCT_STR) ==
        HID_UART_SUCCESS) {
        const QString product = platform::FromNarrow(buffer.data(), buffer.size());
        SetDlgItemText(IDC_STATIC_PRODUCT, product);
        if (product.contains(QStringLiteral("XKV"), Qt::CaseSensitive)) {
            SetDlgItemText(IDC_STATIC_MANUFACTURER, QStringLiteral("Brenvalt"));
        }
    }
}
