// tamsel-demo: the same dialog on an emulated bench, with a window beside it
// that plugs bridges in and out and shows what the devices hold.
#include "app/Startup.h"
#include "app/TamselApp.h"
#include "bridge/HidTransport.h"
#include "platform/DeviceNotification.h"
#include "sim/Bench.h"
#include "sim/BenchNotifier.h"
#include "sim/BenchWindow.h"
#include "sim/EmulatorTransport.h"

#include <QApplication>
#include <QScreen>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    if (!app::HasDisplay()) {
        std::fprintf(stderr, "tamsel-demo: %s\n", app::NoDisplayMessage());
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral("1.2.0.0"));
    const auto bench = sim::Bench::MakeDefault();
    sim::EmulatorTransport transport(*bench);
    bridge::SetHidTransport(&transport);
    sim::BenchNotifier notifier(*bench);
    notifier.Start();
    platform::SetDeviceEventSource(&notifier);

    // The dialog centres itself on the screen; the top right corner keeps
    // the bench clear of it on any usual screen size.
    sim::BenchWindow benchWindow(*bench);
    benchWindow.adjustSize();
    const QRect screen = benchWindow.screen()->availableGeometry();
    benchWindow.move(std::max(screen.left(), screen.right() - benchWindow.width() - 16),
                     screen.top() + 16);
    benchWindow.show();
    theApp.InitInstance();

    // The library and the registrations must not outlive the bench.
    platform::SetDeviceEventSource(nullptr);
    bridge::SetHidTransport(nullptr);
    return 0;
}
