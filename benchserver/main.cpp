// tamsel-uhid: the emulated bench as real hidraw devices, so that tamsel,
// tamsel-cli and any hidapi program meet the kernel's own last hop without
// a bridge on the desk: through /dev/uhid, or with --usb as USB devices on a
// USB device controller, so that usbcore and usbhid are on the way too.
#include "benchserver/Server.h"
#include "benchserver/UhidOptions.h"
#include "tray/ExitCodes.h"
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

using benchserver::answer;
using benchserver::exitFor;
using benchserver::Server;

// A control line longer than this is refused whole.
constexpr std::size_t kMaxControlLine = 1024;

// The one place that picks the front end: /dev/uhid, or with --usb one
// USB device controller per bridge.
benchserver::FrontEnd pickFrontEnd(const benchserver::UhidOptions& options,
                                   std::vector<std::string> controllers) {
    if (options.usb) {
        return [controllers](std::shared_ptr<sim::EmulatedBridge> chip, std::size_t number) {
            const std::string name =
                "tamsel-" + std::to_string(getpid()) + "-" + std::to_string(number);
            return std::make_unique<usb::UsbBridge>(std::move(chip), name, controllers[number - 1]);
        };
    }
    return [](std::shared_ptr<sim::EmulatedBridge> chip, std::size_t number) {
        const std::string phys =
            "tamsel-uhid/" + std::to_string(getpid()) + "/" + std::to_string(number);
        return std::make_unique<uhid::VirtualBridge>(std::move(chip), phys);
    };
}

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
        return tray::kExitUsage;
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
    Server server(parsed.options, pickFrontEnd(parsed.options, std::move(controllers)));
    if (const int status = server.start(parsed.options.stream); status != 0) {
        return status;
    }
    const int status = serve(server, signalFd);
    close(signalFd);
    return status;
}
