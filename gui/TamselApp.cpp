#include "gui/TamselApp.h"

#include "gui/TamselDlg.h"

#include <QCoreApplication>

CTamselApp theApp;

bool CTamselApp::InitInstance() {
    // Settings would live under this key; the program stores none.
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    CTamselDlg dlg;
    dlg.DoModal();
    return false;
}
