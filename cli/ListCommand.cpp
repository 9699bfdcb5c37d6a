#include "cli/ListCommand.h"

#include "cli/Output.h"
#include "core/DeviceList.h"
#include "tray/ExitCodes.h"
#include "tray/Provisioning.h"
#include "tray/Shown.h"

#include <unistd.h>

namespace cli {

namespace {

int runList(const Invocation& inv, const RunContext&) {
    const std::vector<core::BridgeListing> bridges = core::listBridges();
    // A script reads the empty output as it is; a person is told why.
    if (bridges.empty() && isatty(STDERR_FILENO) != 0) {
        err(QStringLiteral("no bridge found. Check that it is plugged in; if it is, %1. To try "
                           "without hardware: tamsel-cli --demo list")
                .arg(tray::udevHint()));
    }
    for (const core::BridgeListing& b : bridges) {
        if (inv.json) {
            out(tray::jsonLine({{QStringLiteral("serial"), tray::printable(b.serialNumber)},
                                {QStringLiteral("product"), tray::printable(b.product)},
                                {QStringLiteral("path"), tray::printable(b.path)}}));
        } else {
            out(QStringLiteral("%1\t%2\t%3\n")
                    .arg(tray::printable(b.serialNumber), tray::printable(b.product),
                         tray::printable(b.path)));
        }
    }
    return tray::kExitOk;
}

} // namespace

const CommandDefinition& listCommand() {
    static const CommandDefinition definition{
        .command = Command::List,
        .name = "list",
        .words = {},
        .usage = "list [--json]",
        .about = "Lists the attached bridges: serial number, product and device path.\n",
        .helpColumn = 11,
        .options = {{Option::Json, "one JSON object per line"}},
        .run = runList,
    };
    return definition;
}

} // namespace cli
