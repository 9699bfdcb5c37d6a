// tamsel-demo: the same dialog on an emulated bench, with a window beside it
// that plugs bridges in and out and shows what the devices hold.
#include "gui/Startup.h"
#include "gui/TamselApp.h"
#include "gui/bench/BenchWindow.h"
#include "gui/bench/BenchWiring.h"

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
    sim::BenchWiring wiring(sim::Bench::MakeDefault());

    // The dialog centres itself on the screen; the top right corner keeps
    // the bench clear of it on any usual screen size.
    sim::BenchWindow benchWindow(wiring.bench());
    benchWindow.adjustSize();
    const QRect screen = benchWindow.screen()->availableGeometry();
    benchWindow.move(std::max(screen.left(), screen.right() - benchWindow.width() - 16),
                     screen.top() + 16);
    benchWindow.show();
    theApp.InitInstance();
    return 0;
}
