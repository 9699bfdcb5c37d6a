// tamsel-demo: the same dialog on an emulated bench, with a window beside it
// that plugs bridges in and out and shows what the devices hold.
#include "gui/Startup.h"
#include "gui/TamselApp.h"
#include "gui/bench/BenchWindow.h"
#include "gui/bench/BenchWiring.h"

#include <QScreen>
#include <algorithm>

namespace {
constexpr app::ProgramInfo kProgram{
    "tamsel-demo", "The Ondaro dialog on an emulated bench of two XKV devices, with a bench\n"
                   "window that plugs their bridges out and in and shows what each device\n"
                   "holds. No hardware and no root rights are needed."};
} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = app::CheckStart(argc, argv, kProgram)) {
        return *status;
    }
    theApp.m_openAllBridges = app::AllBridgesAsked(argc, argv, kProgram);
    app::DialogApplication application(argc, argv, kProgram);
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
