// tamsel-uhid: the emulated bench as real hidraw devices, so that tamsel,
// tamsel-cli and any hidapi program meet the kernel's own last hop without
// a bridge on the desk: through /dev/uhid, or with --usb as USB devices on a
// USB device controller, so that usbcore and usbhid are on the way too.
#include "benchserver/ControlCommand.h"
#include "benchserver/UhidOptions.h"
#include "bridge/ReportDescriptor.h"
#include "sim/Bench.h"
#include "uhid/VirtualBridge.h"
#include "usb/Gadget.h"
#include "usb/UsbBridge.h"

#include <QCoreApplication>
#include <ondaro/Version.h>

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

// The BSD sysexits numbers, as tamsel-cli uses them.
constexpr int kExitUsage = 64;
constexpr int kExitUnavailable = 69;
constexpr int kExitNoPermission = 77;
constexpr int kExitInUse = 75;
constexpr int kExitFailed = 1;
// How long the kernel may take to make a node; a machine under emulation
// is slow.
constexpr int kNodeWaitMs = 10'000;
// A control line longer than this is refused whole.
constexpr std::size_t kMaxControlLine = 1024;

void answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int exitFor(const served::SetupError& error) {
    switch (error.kind) {
    case served::SetupError::NoUhid:
        return kExitUnavailable;
    case served::SetupError::NoPermission:
        return kExitNoPermission;
    case served::SetupError::InUse:
        return kExitInUse;
    default:
        return kExitFailed;
    }
}

class Server {
public:
    // `controllers` holds one USB device controller per bridge for --usb.
    Server(const benchserver::UhidOptions& options, const std::vector<std::string>& controllers)
        : m_bench(std::make_unique<sim::Bench>()) {
        bridge::report::ReportLayout layout = bridge::report::expectedBridgeLayout();
        layout.topLevelCollections = options.collections;
        for (std::size_t i = 0; i < options.serials.size(); ++i) {
            const auto found = options.quirks.find(static_cast<int>(i + 1));
            const std::set<served::BridgeQuirk> quirks =
                found == options.quirks.end() ? std::set<served::BridgeQuirk>{} : found->second;
            auto chip = quirks.contains(served::BridgeQuirk::NoDevice)
                            ? m_bench->addBridge({options.serials[i]})
                            : m_bench->addXkvBridge(
                                  {options.serials[i]},
                                  sim::Bench::defaultNetworkSettings(static_cast<int>(i)));
            bridge::report::ReportLayout own = layout;
            if (quirks.contains(served::BridgeQuirk::NoUartConfigReport)) {
                own.feature.erase(bridge::report::kUartConfig);
            }
            chip->setReportDescriptor(bridge::report::writeReportDescriptor(own));
            for (const served::BridgeQuirk quirk : quirks) {
                served::applyBridgeQuirk(*chip, quirk);
            }
            if (options.usb) {
                const std::string name =
                    "tamsel-" + std::to_string(getpid()) + "-" + std::to_string(i + 1);
                m_bridges.push_back(std::make_unique<usb::UsbBridge>(chip, name, controllers[i]));
            } else {
                const std::string phys =
                    "tamsel-uhid/" + std::to_string(getpid()) + "/" + std::to_string(i + 1);
                m_bridges.push_back(std::make_unique<uhid::VirtualBridge>(chip, phys));
            }
        }
    }
    ~Server() {
        // Every device is destroyed before the bench that drives them.
        m_bridges.clear();
    }

    // Plugs every bridge in and says where each one is.
    int start(bool stream) {
        for (std::size_t i = 0; i < m_bridges.size(); ++i) {
            served::SetupError error;
            if (!m_bridges[i]->plug(&error)) {
                std::fprintf(stderr, "tamsel-uhid: %s\n", error.message.c_str());
                return exitFor(error);
            }
            m_bridges[i]->chip().setStreaming(stream);
        }
        for (std::size_t i = 0; i < m_bridges.size(); ++i) {
            answer(describe(i));
        }
        answer("ready");
        return 0;
    }

    // Runs one control line; false once it said quit.
    bool run(const std::string& line) {
        const benchserver::ParsedCommand parsed = benchserver::parseControlLine(line);
        if (!parsed.command) {
            if (!parsed.error.empty()) {
                answer("error: " + parsed.error);
            }
            return true;
        }
        const benchserver::ControlCommand& command = *parsed.command;
        if (command.bridge > static_cast<int>(m_bridges.size())) {
            answer("error: no bridge " + std::to_string(command.bridge) + "; there are " +
                   std::to_string(m_bridges.size()));
            return true;
        }
        const std::string n = std::to_string(command.bridge);
        const std::string onOff = command.on ? " on" : " off";
        served::ServedBridge* bridge =
            command.bridge > 0 ? m_bridges[static_cast<std::size_t>(command.bridge - 1)].get()
                               : nullptr;
        switch (command.kind) {
        case benchserver::ControlCommand::Unplug:
            bridge->unplug();
            answer("ok unplug " + n);
            break;
        case benchserver::ControlCommand::Plug: {
            served::SetupError error;
            if (!bridge->plug(&error)) {
                answer("error: plug " + n + ": " + error.message);
            } else {
                answer("ok plug " + n + " " + bridge->waitForNode(kNodeWaitMs).value_or("-"));
            }
            break;
        }
        case benchserver::ControlCommand::StallWrites:
            bridge->chip().setWritesStalled(command.on);
            answer("ok stall-writes " + n + onOff);
            break;
        case benchserver::ControlCommand::NakWrites:
            bridge->chip().setWritesNaked(command.on);
            answer("ok nak-writes " + n + onOff);
            break;
        case benchserver::ControlCommand::StallFeature:
        case benchserver::ControlCommand::HoldFeature: {
            const bool stall = command.kind == benchserver::ControlCommand::StallFeature;
            bridge->chip().setFeatureFault(command.reportId, stall ? served::FeatureFault::Stall
                                                                   : served::FeatureFault::Hold);
            char id[8] = "off";
            if (command.reportId) {
                std::snprintf(id, sizeof id, "0x%02X", *command.reportId);
            }
            answer(std::string("ok ") + (stall ? "stall-feature " : "hold-feature ") + n + " " +
                   id);
            break;
        }
        case benchserver::ControlCommand::Stream:
            bridge->chip().setStreaming(command.on);
            answer("ok stream " + n + onOff);
            break;
        case benchserver::ControlCommand::Loopback:
            bridge->chip().setLoopback(command.on);
            answer("ok loopback " + n + onOff);
            break;
        case benchserver::ControlCommand::Settings: {
            const sim::NetworkSettings s = bridge->chip().settings();
            answer("ok settings " + n + " ip=" + s.ipAddress + " mask=" + s.subnetMask +
                   " gateway=" + s.gateway + " dhcp=" + s.dhcp + " mac=" + s.macAddress);
            break;
        }
        case benchserver::ControlCommand::Stats: {
            const served::ServedChip::Stats s = bridge->chip().takeStats();
            answer("ok stats " + n + " reports=" + std::to_string(s.reportsSent) + " burst=" +
                   std::to_string(s.largestBurst) + " dropped=" + std::to_string(s.droppedByChip) +
                   " outputs=" + std::to_string(s.outputs) + " outputs-dropped=" +
                   std::to_string(s.outputsDropped) + " rx-overrun=" + std::to_string(s.rxOverrun));
            break;
        }
        case benchserver::ControlCommand::List: {
            std::string line = "ok list";
            for (std::size_t i = 0; i < m_bridges.size(); ++i) {
                line += " " + std::to_string(i + 1) + ":" + m_bridges[i]->serialNumber() + ":" +
                        (m_bridges[i]->plugged() ? m_bridges[i]->waitForNode(0).value_or("-")
                                                 : std::string("unplugged"));
            }
            answer(line);
            break;
        }
        case benchserver::ControlCommand::Quit:
            answer("ok quit");
            return false;
        case benchserver::ControlCommand::Help:
            answer("ok " + benchserver::controlUsage());
            break;
        }
        return true;
    }

private:
    std::string describe(std::size_t index) const {
        const auto& bridge = m_bridges[index];
        return "bridge " + std::to_string(index + 1) + " " + bridge->serialNumber() + " " +
               bridge->waitForNode(kNodeWaitMs).value_or("-");
    }

    std::unique_ptr<sim::Bench> m_bench;
    std::vector<std::unique_ptr<served::ServedBridge>> m_bridges;
};

// Reads control lines from standard input until quit, end of input, or
// SIGINT or SIGTERM. Without input (end of file) the bridges stay until a
// signal ends the program, so that it can run in the background.
int serve(Server& server, int signalFd) {
    std::string pending;
    bool inputOpen = true;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            return 0;
        }
        if (!(fds[1].revents & (POLLIN | POLLHUP))) {
            continue;
        }
        char buffer[512];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            inputOpen = false;
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!server.run(line)) {
                return 0;
            }
        }
        if (pending.size() > kMaxControlLine) {
            answer("error: a command line is longer than " + std::to_string(kMaxControlLine) +
                   " bytes");
            pending.clear();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(ONDARO_VERSION);
    const benchserver::ParsedOptions parsed =
        benchserver::parseUhidOptions(QCoreApplication::arguments());
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "tamsel-uhid: %s\nTry 'tamsel-uhid --help'.\n",
                     qPrintable(parsed.error));
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(qPrintable(benchserver::uhidHelpText()), stdout);
        return 0;
    }
    if (parsed.options.version) {
        std::printf("tamsel-uhid %s\n", ONDARO_VERSION);
        return 0;
    }

    // Blocked before any thread starts, so that every thread inherits the
    // mask and the signalFd arrive only through the descriptor.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    sigdelset(&mask, SIGPIPE);
    const int signalFd = signalfd(-1, &mask, SFD_CLOEXEC);

    std::vector<std::string> controllers;
    if (parsed.options.usb) {
        served::SetupError error;
        controllers = usb::freeControllers(parsed.options.serials.size(), &error);
        if (controllers.empty()) {
            std::fprintf(stderr, "tamsel-uhid: %s\n", error.message.c_str());
            return exitFor(error);
        }
    }
    Server server(parsed.options, controllers);
    if (const int status = server.start(parsed.options.stream); status != 0) {
        return status;
    }
    const int status = serve(server, signalFd);
    close(signalFd);
    return status;
}
