#include "gui/TamselApp.h"

#include "gui/TamselDlg.h"

#include <QCoreApplication>
#include <QTimer>

CTamselApp theApp;

bool CTamselApp::InitInstance() {
    // Settings would live under this key; the program stores none.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    CTamselDlg dlg;
    if (m_openAllBridges) {
        QTimer::singleShot(0, &dlg, [&dlg] { dlg.ShowAllBridges(); });
    }
    dlg.DoModal();
    return false;
}
