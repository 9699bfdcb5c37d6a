// tamsel-demo: the same dialog on an emulated bench, with a window beside it
// that plugs bridges in and out and shows what the devices hold.
#include "gui/Startup.h"
#include "gui/TamselApp.h"
#include "gui/bench/BenchWindow.h"
#include "gui/bench/BenchWiring.h"

#include "gui/platform/ScreenArea.h"

namespace {
constexpr app::ProgramInfo kProgram{
    "tamsel-demo", "The Ondaro dialog on an emulated bench of two XKV devices, with a bench\n"
                   "window that plugs their bridges out and in and shows what each device\n"
                   "holds. No hardware and no root rights are needed."};
// Room kept for a window manager's frame around the bench, in pixels: its
// borders across, its title bar and borders down.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;
} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = app::CheckStart(argc, argv, kProgram)) {
        return *status;
    }
    theApp.m_openAllBridges = app::AllBridgesAsked(argc, argv, kProgram);
    app::DialogApplication application(argc, argv, kProgram);
    gui::bench::BenchWiring wiring(sim::Bench::MakeDefault());

    // Before the frame is known, as much room is kept for it as the dialog
    // programs' title bars take at most.
    gui::bench::BenchWindow benchWindow(wiring.bench());
    benchWindow.placeInArea(platform::AvailableArea(benchWindow), kFrameWidth, kFrameHeight);
    benchWindow.show();
    theApp.InitInstance();
    return 0;
}
