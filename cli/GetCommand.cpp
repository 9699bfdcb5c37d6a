#include "cli/GetCommand.h"

#include "cli/Output.h"
#include "tray/ExitCodes.h"
#include "tray/Provisioning.h"
#include "tray/Shown.h"

namespace cli {

namespace {

int runGet(const Invocation& inv, const RunContext&) {
    const tray::Outcome outcome = tray::getSettings(inv.serial, inv.timeoutMs);
    const protocol::ResponseFields& shown = outcome.before;
    QJsonObject object = tray::settingsObject(shown, outcome.beforeUnreadable);
    object.insert(QStringLiteral("serial"), tray::printable(inv.serial));
    out(inv.json ? tray::jsonLine(object) : tray::settingsText(shown));
    return outcome.exitCode == tray::kExitOk ? tray::kExitOk
                                             : fail(outcome.exitCode, outcome.message);
}

} // namespace

const CommandDefinition& getCommand() {
    static const CommandDefinition definition{
        .command = Command::Get,
        .name = "get",
        .words = {&Invocation::serial},
        .usage = "get SERIAL [--json] [--timeout S]",
        .about = "Connects to the bridge, asks the device for its network settings and prints\n"
                 "its IP address, MAC address, subnet mask, gateway and DHCP mode.\n",
        .helpColumn = 16,
        .options = {{Option::Json, "one JSON object"},
                    {Option::Timeout, "seconds to wait for the answers after the last question "
                                      "(default 3)"}},
        .run = runGet,
    };
    return definition;
}

} // namespace cli
