#include "benchserver/Server.h"

#include "benchserver/ControlCommand.h"
#include "bridge/ReportDescriptor.h"
#include "sim/Bench.h"
#include "tray/ExitCodes.h"

#include <cstdio>
#include <set>

namespace benchserver {

namespace {

// How long the kernel may take to make a node; a machine under emulation
// is slow.
constexpr int kNodeWaitMs = 10'000;

} // namespace

void answer(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int exitFor(const served::SetupError& error) {
    switch (error.kind) {
    case served::SetupError::NoUhid:
        return tray::kExitUnavailable;
    case served::SetupError::NoPermission:
        return tray::kExitNoPermission;
    case served::SetupError::InUse:
        return tray::kExitInUse;
    default:
        return tray::kExitFailed;
    }
}

Server::Server(const UhidOptions& options, const FrontEnd& frontEnd)
    : m_bench(std::make_unique<sim::Bench>()) {
    bridge::report::ReportLayout layout = bridge::report::expectedBridgeLayout();
    layout.topLevelCollections = options.collections;
    for (std::size_t i = 0; i < options.serials.size(); ++i) {
        const auto found = options.quirks.find(static_cast<int>(i + 1));
        const std::set<served::BridgeQuirk> quirks =
            found == options.quirks.end() ? std::set<served::BridgeQuirk>{} : found->second;
        auto chip =
            quirks.contains(served::BridgeQuirk::NoDevice)
                ? m_bench->addBridge({options.serials[i]})
                : m_bench->addXkvBridge({options.serials[i]},
                                        sim::Bench::defaultNetworkSettings(static_cast<int>(i)));
        bridge::report::ReportLayout own = layout;
        if (quirks.contains(served::BridgeQuirk::NoUartConfigReport)) {
            own.feature.erase(bridge::report::kUartConfig);
        }
        chip->setReportDescriptor(bridge::report::writeReportDescriptor(own));
        for (const served::BridgeQuirk quirk : quirks) {
            served::applyBridgeQuirk(*chip, quirk);
        }
        m_bridges.push_back(frontEnd(chip, i + 1));
    }
}

Server::~Server() {
    // Every device is destroyed before the bench that drives them.
    m_bridges.clear();
}

int Server::start(bool stream) {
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

bool Server::run(const std::string& line) {
    const ParsedCommand parsed = parseControlLine(line);
    if (!parsed.command) {
        if (!parsed.error.empty()) {
            answer("error: " + parsed.error);
        }
        return true;
    }
    const ControlCommand& command = *parsed.command;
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
    case ControlCommand::Unplug:
        bridge->unplug();
        answer("ok unplug " + n);
        break;
    case ControlCommand::Plug: {
        served::SetupError error;
        if (!bridge->plug(&error)) {
            answer("error: plug " + n + ": " + error.message);
        } else {
            answer("ok plug " + n + " " + bridge->waitForNode(kNodeWaitMs).value_or("-"));
        }
        break;
    }
    case ControlCommand::StallWrites:
        bridge->chip().setWritesStalled(command.on);
        answer("ok stall-writes " + n + onOff);
        break;
    case ControlCommand::NakWrites:
        bridge->chip().setWritesNaked(command.on);
        answer("ok nak-writes " + n + onOff);
        break;
    case ControlCommand::StallFeature:
    case ControlCommand::HoldFeature: {
        const bool stall = command.kind == ControlCommand::StallFeature;
        bridge->chip().setFeatureFault(command.reportId, stall ? served::FeatureFault::Stall
                                                               : served::FeatureFault::Hold);
        char id[8] = "off";
        if (command.reportId) {
            std::snprintf(id, sizeof id, "0x%02X", *command.reportId);
        }
        answer(std::string("ok ") + (stall ? "stall-feature " : "hold-feature ") + n + " " + id);
        break;
    }
    case ControlCommand::Stream:
        bridge->chip().setStreaming(command.on);
        answer("ok stream " + n + onOff);
        break;
    case ControlCommand::Loopback:
        bridge->chip().setLoopback(command.on);
        answer("ok loopback " + n + onOff);
        break;
    case ControlCommand::Settings: {
        const sim::NetworkSettings s = bridge->chip().settings();
        answer("ok settings " + n + " ip=" + s.ipAddress + " mask=" + s.subnetMask +
               " gateway=" + s.gateway + " dhcp=" + s.dhcp + " mac=" + s.macAddress);
        break;
    }
    case ControlCommand::Stats: {
        const served::ServedChip::Stats s = bridge->chip().takeStats();
        answer("ok stats " + n + " reports=" + std::to_string(s.reportsSent) + " burst=" +
               std::to_string(s.largestBurst) + " dropped=" + std::to_string(s.droppedByChip) +
               " outputs=" + std::to_string(s.outputs) + " outputs-dropped=" +
               std::to_string(s.outputsDropped) + " rx-overrun=" + std::to_string(s.rxOverrun));
        break;
    }
    case ControlCommand::List: {
        std::string line = "ok list";
        for (std::size_t i = 0; i < m_bridges.size(); ++i) {
            line += " " + std::to_string(i + 1) + ":" + m_bridges[i]->serialNumber() + ":" +
                    (m_bridges[i]->plugged() ? m_bridges[i]->waitForNode(0).value_or("-")
                                             : std::string("unplugged"));
        }
        answer(line);
        break;
    }
    case ControlCommand::Quit:
        answer("ok quit");
        return false;
    case ControlCommand::Help:
        answer("ok " + controlUsage());
        break;
    }
    return true;
}

std::string Server::describe(std::size_t index) const {
    const auto& bridge = m_bridges[index];
    return "bridge " + std::to_string(index + 1) + " " + bridge->serialNumber() + " " +
           bridge->waitForNode(kNodeWaitMs).value_or("-");
}

} // namespace benchserver
