// tamsel: the utility on real bridges, with udev telling of hot-plug.
#include "bridge/HidTransport.h"
#include "bridge/HostLocale.h"
#include "gui/Startup.h"
#include "gui/TamselApp.h"
#include "gui/platform/UdevNotifier.h"

namespace {
constexpr app::ProgramInfo kProgram{
    "tamsel", "Sets up the network interface of XKV devices over their USB HID-to-UART\n"
              "bridge: a dialog that lists the attached bridges, reads a device's IP\n"
              "address, MAC address, subnet mask, gateway and DHCP mode, and writes new\n"
              "settings back."};
} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> status = app::CheckStart(argc, argv, kProgram)) {
        return *status;
    }
    theApp.m_openAllBridges = app::AllBridgesAsked(argc, argv, kProgram);
    app::DialogApplication application(argc, argv, kProgram);
    // After the application object, which sets the locale from the
    // environment.
    bridge::selectUtf8Ctype();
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
