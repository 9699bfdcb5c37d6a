// The main dialog: its state, life and event routing. Its members are glue:
// they read the controls, call the core, and show what came back.
#pragma once

#include "bridge/HidUart.h"
#include "core/LineAssembler.h"
#include "gui/DialogUnits.h"
#include "gui/platform/DeviceNotification.h"

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <cstdint>
#include <map>
#include <optional>

class CHexEdit;
class QTimer;
namespace platform {
class WinComboBox;
}
namespace ui {
class StatusBar;
}

class CTamselDlg : public QDialog {
    Q_OBJECT
public:
    // The menu's command that shows or hides the raw-traffic view. System
    // commands step by 0x10 (the low four bits are reserved); the About box
    // takes 0x10 to 0x1F.
    static constexpr unsigned IDM_RAWTRAFFIC = 0x0020;
    // The menu's command that opens the All Bridges window.
    static constexpr unsigned IDM_ALLBRIDGES = 0x0030;

    explicit CTamselDlg(QWidget* parent = nullptr);
    ~CTamselDlg() override;

    // Runs the dialog modally; the first showing creates the controls and
    // runs OnInitDialog.
    int DoModal();

    // Framework-style access to controls.
    QWidget* GetDlgItem(int id) const;
    template <typename T> T* Control(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }
    void SetDlgItemText(int id, const QString& text);
    QString GetDlgItemText(int id) const;
    bool IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, bool checked);
    bool UpdateData(bool saveAndValidate = true);
    void SetTimer(unsigned id, int periodMs);
    void KillTimer(unsigned id);
    bool IsTimerRunning(unsigned id) const;
    bool IsCreated() const { return m_created; }

    // Start-up and life.
    bool DoDataExchange(bool saveAndValidate);
    bool OnInitDialog();
    void InitializeDialog();

    // The message table's handlers.
    void OnSysCommand(unsigned commandId, long param);
    void OnPaint();
    QIcon OnQueryDragIcon() const;
    bool OnDeviceChange(unsigned eventCode, const platform::DeviceBroadcast* record);
    void OnTimer(unsigned timerId);
    void OnDestroy();
    bool OnHelpInfo();
    void OnConnect();
    void OnBnClickedButtonTransmit();
    void OnBnClickedButtonClear();
    void OnDeviceComboOpenClose();
    void OnClose();
    void OnBnClickedCancel();
    void OnBnClickedButtonRefresh();
    void OnBnClickedButtonClearInfo();
    void OnBnClickedButtonSetToDevice();

    // Layout and control state.
    void InitStatusBar();
    void EnableUartControls(bool enable);
    void UpdateControlStates();
    // Shows the controls that the layout hides (the UART settings, the
    // transmit box and the receive view), growing the dialog for them, or
    // hides them again. Not stored: every start shows the default layout.
    void ShowRawTraffic(bool show);
    bool IsRawTrafficShown() const { return m_rawTrafficShown; }
    // Opens the All Bridges window beside the dialog, or raises it; the
    // bridge the dialog is connected to is left alone there.
    void ShowAllBridges();

    // Device list, connection.
    void UpdateDeviceList();
    void SetDefaultUartSettings();
    bool GetUartSettings(QString& serialNumber, uint32_t& baudRate, uint8_t& dataBits,
                         uint8_t& parity, uint8_t& stopBits, uint8_t& flowControl);
    bool OpenDevice(QString serialNumber, uint32_t baudRate, uint8_t dataBits, uint8_t parity,
                    uint8_t stopBits, uint8_t flowControl);
    bool Connect();
    bool Disconnect();
    void UpdateDeviceInformation();

    // Configuration protocol.
    bool TransmitText(QString text, bool ascii);
    bool SendCommand(const QString& command, bool pace);
    static QString NormalizeHexText(const QString& text);
    void ParseResponseLine(QString line);
    void QueryNetworkSettings();
    static int DotsToCommas(QString& text);

    // Receive monitor.
    void PollReceive();
    void ProcessReceivedBytes(const uint8_t* bytes, uint16_t count);

    // State, in the order the program has always kept it.
    HID_UART_DEVICE m_hidUart = nullptr;
    uint8_t m_partNumber = 0;
    uint8_t m_partVersion = 0;
    ui::StatusBar* m_statusBar = nullptr;
    platform::DeviceNotifyHandle m_hDevNotify;
    QIcon m_hIcon;
    QIcon m_hSmallIcon;
    platform::WinComboBox* m_comboDevices = nullptr;
    platform::WinComboBox* m_comboDataBits = nullptr;
    platform::WinComboBox* m_comboParity = nullptr;
    platform::WinComboBox* m_comboStopBits = nullptr;
    platform::WinComboBox* m_comboFlowControl = nullptr;
    platform::WinComboBox* m_comboDhcp = nullptr;
    CHexEdit* m_editReceive = nullptr;
    uint32_t m_baudRate = 115200;
    int32_t m_connected = 0;
    uint16_t m_deviceCount = 0;
    // A line that a poll ended in the middle of, completed by the next poll.
    monitor::LineAssembler m_lineAssembler;
    // The units the controls were placed in, widened where the desktop's
    // font needs it; the raw-traffic layout is placed in the same.
    std::optional<ui::DialogUnits> m_units;

public slots:
    void done(int result) override;
    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Maximised on Wayland, the dialog keeps its controls where they are and
    // its status bar along the bottom edge.
    void resizeEvent(QResizeEvent* event) override;

private:
    // The Connect box's text while connected.
    static constexpr char kDisconnectText[] = "&Disconnect";

    void CreateControls();
    // After a failed read or write: tells of the bridge's removal when it
    // has left the bus, for systems where nothing else would.
    void AnnounceRemovalIfGone();
    void ConnectMessageTable();
    void ShowSystemMenu(const QPoint& globalPos);
    void RequestMenuFromKeyboard();
    static bool HasOwnMenu(const QWidget& control);
    void PlaceStatusBar();

    std::map<int, QWidget*> m_controls;
    std::map<unsigned, QTimer*> m_timers;
    QString m_aboutMenuText;
    bool m_created = false;
    bool m_destroyed = false;
    bool m_rawTrafficShown = false;
    // Where the dialog was before the raw-traffic view moved it up.
    std::optional<QPoint> m_placeBeforeRawTraffic;
};
