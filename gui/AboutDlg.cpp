#include "gui/AboutDlg.h"

#include "gui/AppIcon.h"
#include "gui/ControlIds.h"
#include "gui/DialogBuilder.h"
#include "gui/DialogTemplate.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::VersionQuery CAboutDlg::s_libraryVersion = &HidUart_GetLibraryVersion;
CAboutDlg::VersionQuery CAboutDlg::s_hidLibraryVersion = &HidUart_GetHidLibraryVersion;

QString FormatVersionLine(const char* library, CAboutDlg::VersionQuery query) {
    uint8_t major = 0;
    uint8_t minor = 0;
    int32_t release = 0;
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
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_controls = ui::BuildControls(this, tpl, ui::DialogUnits(font()), ui::AppIcon());
    if (auto* ok = qobject_cast<QPushButton*>(GetDlgItem(IDOK))) {
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
}

QWidget* CAboutDlg::GetDlgItem(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

int CAboutDlg::DoModal() {
    OnInitDialog();
    return exec();
}

bool CAboutDlg::OnInitDialog() {
    if (auto* line = qobject_cast<QLabel*>(GetDlgItem(IDC_STATIC_LIB_VERSION))) {
        line->setText(FormatVersionLine("SLABHIDtoUART.dll", s_libraryVersion));
    }
    if (auto* line = qobject_cast<QLabel*>(GetDlgItem(IDC_STATIC_HID_VERSION))) {
        line->setText(FormatVersionLine("SLABHIDDevice.dll", s_hidLibraryVersion));
    }
    if (QWidget* ok = GetDlgItem(IDOK)) {
        ok->setFocus(Qt::OtherFocusReason);
    }
    return true;
}
