// tamsel: the utility on real bridges, with udev telling of hot-plug.
#include "bridge/HidTransport.h"
#include "bridge/HostLocale.h"
#include "gui/Startup.h"
#include "gui/TamselApp.h"
#include "gui/platform/UdevNotifier.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (!app::HasDisplay()) {
        std::fprintf(stderr, "tamsel: %s\n", app::NoDisplayMessage());
        return 1;
    }
    QApplication application(argc, argv);
    // After the application object, which sets the locale from the
    // environment.
    bridge::selectUtf8Ctype();
    QApplication::setApplicationVersion(QStringLiteral("1.2.0.0"));
    bridge::SetHidTransport(nullptr);
    // Listening starts before the first listing, so no arrival falls
    // between the two. Without udev the list still refreshes on open.
    platform::UdevNotifier notifier;
    notifier.Start();
    platform::SetDeviceEventSource(&notifier);
    theApp.InitInstance();
    platform::SetDeviceEventSource(nullptr);
    return 0;
}
