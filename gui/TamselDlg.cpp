#include "gui/TamselDlg.h"

#include "core/BridgeSession.h"
#include "gui/AboutDlg.h"
#include "gui/AppIcon.h"
#include "gui/ControlIds.h"
#include "gui/DialogBuilder.h"
#include "gui/DialogTemplate.h"
#include "gui/HexEdit.h"
#include "gui/allbridges/AllBridgesWindow.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/WinComboBox.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <limits>

namespace {
// The receive view keeps this much while the program runs.
constexpr int kReceiveViewMaxSize = 4096;

} // namespace

CTamselDlg::CTamselDlg(QWidget* parent) : QDialog(parent) {
    m_hIcon = ui::AppIcon();
    m_hSmallIcon = ui::AppSmallIcon();
    setWindowTitle(QString::fromUtf8(ui::MainDialogTemplate().caption));
    // Fixed frame with a minimise box and no maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // A shortcut, not a key handler: the shortcut map sees Alt+Space before
    // the focused control, and the device list would take it to open itself.
    auto* menuShortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuShortcut, &QShortcut::activated, this,
            [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
}

CTamselDlg::~CTamselDlg() = default;

int CTamselDlg::DoModal() {
    // Window modality: a parentless dialog then blocks no other window, so
    // the demo's bench stays usable beside it.
    setWindowModality(Qt::WindowModal);
    return exec();
}

void CTamselDlg::setVisible(bool visible) {
    bool focusFirst = false;
    if (visible && !m_created) {
        CreateControls();
        ConnectMessageTable();
        focusFirst = OnInitDialog();
    }
    QDialog::setVisible(visible);
    if (focusFirst && m_comboDevices != nullptr) {
        m_comboDevices->setFocus(Qt::OtherFocusReason);
    }
}

namespace {

// The widest text each field can get in this font. A device's answers are
// shown as they come, so an address of the widest digit and a MAC of the
// widest hex digit must fit whole.
std::vector<ui::TextSample> WidestTexts(const QFontMetrics& metrics, const QString& disconnect) {
    const auto widest = [&](QStringView chars) {
        QChar found = chars.front();
        for (const QChar c : chars) {
            if (metrics.horizontalAdvance(c) > metrics.horizontalAdvance(found)) {
                found = c;
            }
        }
        return found;
    };
    const QString octet(3, widest(u"0123456789"));
    const QString address = QStringList{octet, octet, octet, octet}.join(QLatin1Char(','));
    const QString pair(2, widest(u"0123456789ABCDEF"));
    const QString mac = QStringList{pair, pair, pair, pair, pair, pair}.join(QLatin1Char(':'));
    return {{IDC_STATIC_IP, address}, {IDC_STATIC_MASK, address},     {IDC_STATIC_GATEWAY, address},
            {IDC_EDIT_IP, address},   {IDC_EDIT_MASK, address},       {IDC_EDIT_GATEWAY, address},
            {IDC_STATIC_MAC, mac},    {IDC_CHECK_CONNECT, disconnect}};
}

} // namespace

void CTamselDlg::CreateControls() {
    m_created = true;
    ui::DialogUnits units(font());
    m_controls =
        ui::BuildControls(this, ui::MainDialogTemplate(), units, m_hIcon,
                          WidestTexts(fontMetrics(), QString::fromLatin1(kDisconnectText)));
    m_units = units;
}

// One place for every route from an event to its handler, in the order the
// dialog has always listed them. System commands, painting, device changes,
// timers, destruction and help arrive through the overrides and
// registrations below rather than through signals.
void CTamselDlg::ConnectMessageTable() {
    auto clicked = [this](int id, void (CTamselDlg::*handler)()) {
        if (auto* button = Control<QAbstractButton>(id)) {
            connect(button, &QAbstractButton::clicked, this,
                    [this, handler] { (this->*handler)(); });
        }
    };
    // The Connect box acts on every change the user makes, by pointer, key
    // or an accessibility client's toggle; the program's own changes go
    // through CheckDlgButton, which does not notify.
    if (auto* connectBox = Control<QAbstractButton>(IDC_CHECK_CONNECT)) {
        connect(connectBox, &QAbstractButton::toggled, this, &CTamselDlg::OnConnect);
    }
    clicked(IDC_BUTTON_TRANSMIT, &CTamselDlg::OnBnClickedButtonTransmit);
    clicked(IDC_BUTTON_CLEAR, &CTamselDlg::OnBnClickedButtonClear);
    if (auto* devices = Control<platform::WinComboBox>(IDC_COMBO_DEVICES)) {
        connect(devices, &platform::WinComboBox::dropDown, this,
                &CTamselDlg::OnDeviceComboOpenClose);
        connect(devices, &platform::WinComboBox::closeUp, this,
                &CTamselDlg::OnDeviceComboOpenClose);
    }
    clicked(IDOK, &CTamselDlg::OnClose);
    clicked(IDC_BUTTON_REFRESH, &CTamselDlg::OnBnClickedButtonRefresh);
    clicked(IDC_BUTTON_CLEAR_INFO, &CTamselDlg::OnBnClickedButtonClearInfo);
    clicked(IDC_BUTTON_SET_TO_DEVICE, &CTamselDlg::OnBnClickedButtonSetToDevice);
}

QWidget* CTamselDlg::GetDlgItem(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CTamselDlg::SetDlgItemText(int id, const QString& text) {
    QWidget* control = GetDlgItem(id);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        plain->setPlainText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    }
}

QString CTamselDlg::GetDlgItemText(int id) const {
    QWidget* control = GetDlgItem(id);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        // The edit keeps its line breaks as CR LF.
        return plain->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    }
    if (auto* combo = qobject_cast<platform::WinComboBox*>(control)) {
        return combo->GetWindowText();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    return {};
}

bool CTamselDlg::IsDlgButtonChecked(int id) const {
    const auto* button = Control<QAbstractButton>(id);
    return button != nullptr && button->isChecked();
}

void CTamselDlg::CheckDlgButton(int id, bool checked) {
    if (auto* button = Control<QAbstractButton>(id)) {
        const QSignalBlocker quiet(button);
        button->setChecked(checked);
    }
}

bool CTamselDlg::UpdateData(bool saveAndValidate) {
    return DoDataExchange(saveAndValidate);
}

bool CTamselDlg::DoDataExchange(bool saveAndValidate) {
    if (m_comboDevices == nullptr) {
        m_comboDevices = Control<platform::WinComboBox>(IDC_COMBO_DEVICES);
        m_comboDataBits = Control<platform::WinComboBox>(IDC_COMBO_DATA_BITS);
        m_comboParity = Control<platform::WinComboBox>(IDC_COMBO_PARITY);
        m_comboStopBits = Control<platform::WinComboBox>(IDC_COMBO_STOP_BITS);
        m_comboFlowControl = Control<platform::WinComboBox>(IDC_COMBO_FLOW_CONTROL);
        m_comboDhcp = Control<platform::WinComboBox>(IDC_COMBO_DHCP);
    }
    if (saveAndValidate) {
        bool ok = false;
        const qulonglong value = GetDlgItemText(IDC_EDIT_BAUD).trimmed().toULongLong(&ok, 10);
        if (!ok || value > std::numeric_limits<uint32_t>::max()) {
            platform::MessageBox(this, QStringLiteral("Enter a positive integer."));
            return false;
        }
        m_baudRate = static_cast<uint32_t>(value);
    } else {
        SetDlgItemText(IDC_EDIT_BAUD, QString::number(m_baudRate));
    }
    if (m_editReceive == nullptr) {
        m_editReceive = Control<CHexEdit>(IDC_EDIT_RECEIVE);
        if (m_editReceive != nullptr) {
            m_editReceive->PreSubclassWindow();
        }
    }
    return true;
}

bool CTamselDlg::OnInitDialog() {
    for (const ui::ComboItems& combo : ui::MainDialogComboItems()) {
        if (auto* box = Control<platform::WinComboBox>(combo.id)) {
            for (const char* item : combo.items) {
                box->AddString(QString::fromUtf8(item));
            }
            box->SetCurSel(-1);
        }
    }
    DoDataExchange(false);

    m_connected = 0;
    m_deviceCount = 0;

    m_aboutMenuText = QString::fromUtf8(ui::LoadString(IDS_ABOUTBOX));

    setWindowIcon(m_hIcon);

    InitializeDialog();
    UpdateControlStates();
    return true;
}

void CTamselDlg::InitializeDialog() {
    InitStatusBar();
    SetDefaultUartSettings();
    CheckDlgButton(IDC_RADIO_ASCII, true);
    if (m_editReceive != nullptr) {
        m_editReceive->m_maxSize = kReceiveViewMaxSize;
    }
    UpdateDeviceList();

    HidUartGuid hidClass{};
    HidUart_GetHidGuid(&hidClass);
    m_hDevNotify = platform::RegisterDeviceNotification(
        this, hidClass, [this](unsigned eventCode, const platform::DeviceBroadcast* record) {
            OnDeviceChange(eventCode, record);
        });
}

void CTamselDlg::OnSysCommand(unsigned commandId, long /*param*/) {
    switch (commandId & SC_COMMAND_MASK) {
    case IDM_ABOUTBOX: {
        CAboutDlg about(this);
        about.DoModal();
        break;
    }
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_CLOSE:
        OnClose();
        break;
    case IDM_RAWTRAFFIC:
        ShowRawTraffic(!m_rawTrafficShown);
        break;
    case IDM_ALLBRIDGES:
        ShowAllBridges();
        break;
    default:
        break;
    }
}

// The window manager draws the icon of a minimised window.
void CTamselDlg::OnPaint() {}

QIcon CTamselDlg::OnQueryDragIcon() const {
    return m_hIcon;
}

void CTamselDlg::OnDestroy() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    if (IsDlgButtonChecked(IDC_CHECK_CONNECT)) {
        Disconnect();
    }
    m_hDevNotify.reset();
}

bool CTamselDlg::OnHelpInfo() {
    return true;
}

void CTamselDlg::OnClose() {
    reject();
}

// Esc must not close the dialog by accident at the bench.
void CTamselDlg::OnBnClickedCancel() {}

void CTamselDlg::done(int result) {
    QDialog::done(result);
    OnDestroy();
}

void CTamselDlg::SetTimer(unsigned id, int periodMs) {
    QTimer*& timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    timer->start(periodMs);
}

void CTamselDlg::KillTimer(unsigned id) {
    const auto it = m_timers.find(id);
    if (it != m_timers.end()) {
        it->second->stop();
    }
}

bool CTamselDlg::IsTimerRunning(unsigned id) const {
    const auto it = m_timers.find(id);
    return it != m_timers.end() && it->second->isActive();
}

void CTamselDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        OnBnClickedCancel();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A focused push button takes Enter as its own click; anywhere else
        // Enter is the dialog's command 1, the same as the Close button.
        auto* button = qobject_cast<QPushButton*>(focusWidget());
        if (button != nullptr && !button->isCheckable()) {
            button->click();
        } else {
            OnClose();
        }
        event->accept();
        return;
    }
    case Qt::Key_F1:
        OnHelpInfo();
        event->accept();
        return;
    case Qt::Key_Menu:
        RequestMenuFromKeyboard();
        event->accept();
        return;
    case Qt::Key_F10:
        if (event->modifiers() == Qt::ShiftModifier) {
            RequestMenuFromKeyboard();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QDialog::keyPressEvent(event);
}

// The Menu key and Shift+F10 open the focused control's own menu where it
// has one, else the dialog's. Asking the control is no test: a drop-down
// list takes the request and shows nothing.
void CTamselDlg::RequestMenuFromKeyboard() {
    QWidget* focused = focusWidget();
    if (focused == nullptr || !HasOwnMenu(*focused)) {
        ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
        return;
    }
    const QPoint at = focused->rect().center();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, at, focused->mapToGlobal(at));
    QCoreApplication::sendEvent(focused, &request);
}

// The text edits bring their cut, copy and paste menu; no other control of
// the dialog has a menu.
bool CTamselDlg::HasOwnMenu(const QWidget& control) {
    if (control.contextMenuPolicy() != Qt::DefaultContextMenu) {
        return control.contextMenuPolicy() == Qt::CustomContextMenu ||
               (control.contextMenuPolicy() == Qt::ActionsContextMenu &&
                !control.actions().isEmpty());
    }
    return qobject_cast<const QLineEdit*>(&control) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(&control) != nullptr;
}

void CTamselDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    OnClose();
}

void CTamselDlg::contextMenuEvent(QContextMenuEvent* event) {
    // The desktop's own Menu-key request reaches us only when the focused
    // control has no menu of its own.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        ShowSystemMenu(mapToGlobal(QPoint(0, 0)));
        event->accept();
        return;
    }
    // By pointer, only the dialog's own background: controls keep their own
    // menus.
    if (childAt(event->pos()) == nullptr ||
        qobject_cast<QGroupBox*>(childAt(event->pos())) != nullptr) {
        ShowSystemMenu(event->globalPos());
        event->accept();
        return;
    }
    QDialog::contextMenuEvent(event);
}

void CTamselDlg::ShowAllBridges() {
    allbridges::showAllBridges(this, [this] {
        return core::isBridgeOpen(m_hidUart)
                   ? core::openedString(m_hidUart, HID_UART_GET_PATH_STR).value_or(QString())
                   : QString();
    });
}

// Linux window managers offer no system menu to extend, so the dialog
// carries its own, with the same command ids.
void CTamselDlg::ShowSystemMenu(const QPoint& globalPos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("SystemMenu"));
    menu.addAction(QStringLiteral("Mi&nimize"))->setData(SC_MINIMIZE);
    menu.addAction(QStringLiteral("&Close"))->setData(SC_CLOSE);
    menu.addSeparator();
    QAction* rawTraffic = menu.addAction(QStringLiteral("Show &Raw Traffic"));
    rawTraffic->setData(IDM_RAWTRAFFIC);
    rawTraffic->setCheckable(true);
    rawTraffic->setChecked(m_rawTrafficShown);
    menu.addAction(QStringLiteral("All &Bridges..."))->setData(IDM_ALLBRIDGES);
    if (!m_aboutMenuText.isEmpty()) {
        menu.addSeparator();
        menu.addAction(m_aboutMenuText)->setData(IDM_ABOUTBOX);
    }
    if (QAction* chosen = menu.exec(globalPos)) {
        OnSysCommand(chosen->data().toUInt(), 0);
    }
}
