#include "gui/AboutDlg.h"

#include "gui/AppIcon.h"
#include "gui/ControlIds.h"
#include "gui/DialogBuilder.h"
#include "gui/DialogTemplate.h"

#include <QLabel>
#include <QPushButton>

#include <hidapi.h>

#include <algorithm>
#include <limits>

CAboutDlg::VersionQuery CAboutDlg::s_libraryVersion = &HidUart_GetLibraryVersion;
CAboutDlg::VersionQuery CAboutDlg::s_hidLibraryVersion = &RunningHidapiVersion;
const char* CAboutDlg::s_hidLibraryName = CAboutDlg::kHidLibraryName;

namespace {
uint8_t versionByte(int number) {
    // Clamped because a plain cast would wrap: 256 would show as 0, and now shows as 255.
    return static_cast<uint8_t>(std::clamp(number, 0, int{std::numeric_limits<uint8_t>::max()}));
}
} // namespace

HID_UART_STATUS RunningHidapiVersion(uint8_t* major, uint8_t* minor, int32_t* release) {
    // Checked ahead of the version branches, so null is refused whichever hidapi the program is
    // built with.
    if (major == nullptr || minor == nullptr || release == nullptr) {
        return HID_UART_INVALID_PARAMETER;
    }
    // hid_version() and its version macros came with hidapi 0.10; an older
    // one is known only through the bridge library.
#if defined(HID_API_VERSION_MAJOR)
    const hid_api_version* running = hid_version();
    *major = versionByte(running->major);
    *minor = versionByte(running->minor);
    // hidapi reports no debug flavour; distributions ship it built for release.
    *release = 1;
    return HID_UART_SUCCESS;
#else
    return HidUart_GetHidLibraryVersion(major, minor, release);
#endif
}

QString FormatVersionLine(const char* library, CAboutDlg::VersionQuery query) {
    uint8_t major = 0;
    uint8_t minor = 0;
    int32_t release = 0;
    // The status is not looked at: a query that fails without writing leaves the zeros above, and
    // the line reads "Version 0.0 (Debug)".
    query(&major, &minor, &release);
    return QStringLiteral("%1: Version %2.%3 (%4)")
        .arg(QString::fromUtf8(library))
        .arg(major)
        .arg(minor)
        .arg(release != 0 ? QStringLiteral("Release") : QStringLiteral("Debug"));
}

CAboutDlg::CAboutDlg(QWidget* owner) : QDialog(owner) {
    const ui::DialogTemplate& tpl = ui::AboutDialogTemplate();
    setWindowTitle(QString::fromUtf8(tpl.caption));
    // CustomizeWindowHint switches off the default decorations, so the title, system menu and
    // close button have to be asked for one by one.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    ui::DialogUnits units(font());
    m_controls = ui::BuildControls(this, tpl, units, ui::AppIcon());
    if (auto* ok = qobject_cast<QPushButton*>(GetDlgItem(IDOK))) {
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
}

QWidget* CAboutDlg::GetDlgItem(int id) const {
    // An id that the template lacks gives null, which qobject_cast passes on, so callers need just
    // one test.
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

int CAboutDlg::DoModal() {
    // Has to come first, since exec() does not return until the dialog is closed.
    OnInitDialog();
    return exec();
}

bool CAboutDlg::OnInitDialog() {
    if (auto* line = qobject_cast<QLabel*>(GetDlgItem(IDC_STATIC_LIB_VERSION))) {
        line->setText(FormatVersionLine(kBridgeLibraryName, s_libraryVersion));
    }
    if (auto* line = qobject_cast<QLabel*>(GetDlgItem(IDC_STATIC_HID_VERSION))) {
        line->setText(FormatVersionLine(s_hidLibraryName, s_hidLibraryVersion));
    }
    if (QWidget* ok = GetDlgItem(IDOK)) {
        ok->setFocus(Qt::OtherFocusReason);
    }
    return true;
}
