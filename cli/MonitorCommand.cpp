#include "cli/MonitorCommand.h"

#include "cli/Output.h"
#include "cli/RawTraffic.h"
#include "tray/ExitCodes.h"
#include "tray/Provisioning.h"

#include <atomic>
#include <csignal>

namespace cli {

namespace {

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) {
    g_interrupted = true;
}

int runMonitor(const Invocation& inv, const RunContext&) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    tray::Conversation conversation;
    const tray::Outcome opened = conversation.open(inv.serial, false);
    if (opened.exitCode != tray::kExitOk) {
        return fail(opened.exitCode, opened.message);
    }
    QString message;
    const int code =
        monitorBridge(conversation, {inv.hex, inv.durationMs}, g_interrupted, out, message);
    return code == tray::kExitOk ? tray::kExitOk : fail(code, message);
}

} // namespace

const CommandDefinition& monitorCommand() {
    static const CommandDefinition definition{
        .command = Command::Monitor,
        .name = "monitor",
        .words = {&Invocation::serial},
        .usage = "monitor SERIAL [--hex] [--duration S]",
        .about = "Connects and prints what the bridge receives as it arrives, until the duration\n"
                 "ends or Ctrl-C.\n",
        .helpColumn = 17,
        .options = {{Option::Hex, "a hex dump, 16 bytes a line, instead of text lines"},
                    {Option::Duration, "stop after S seconds"}},
        .run = runMonitor,
    };
    return definition;
}

} // namespace cli
