// tamsel-cli: the same core as the dialog, for scripts and batches. Reads
// the words, and hands them to the command's own runner (cli/*Command,
// cli/tray/, cli/doctor/).
#include "bridge/HostLocale.h"
#include "cli/CliOptions.h"
#include "cli/CommandDefinition.h"
#include "cli/DemoBench.h"
#include "cli/Output.h"
#include "tray/ExitCodes.h"

#include <ondaro/Version.h>

#include <memory>

using namespace cli;

int main(int argc, char** argv) {
    bridge::selectUtf8Ctype();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    const Invocation& inv = parsed.invocation;
    if (!parsed.error.isEmpty()) {
        return fail(tray::kExitUsage,
                    parsed.error + QStringLiteral("; ") + helpPointer(inv.command));
    }
    if (inv.help) {
        out(helpText(inv.command));
        return tray::kExitOk;
    }
    if (inv.version) {
        out(QStringLiteral("tamsel-cli %1\n").arg(QLatin1String(ONDARO_VERSION)));
        return tray::kExitOk;
    }
    std::unique_ptr<DemoBench> demo;
    if (inv.demo) {
        demo = std::make_unique<DemoBench>(inv.demoBridges, inv.demoStream);
    }
    const CommandDefinition* definition = definitionOf(inv.command);
    return finishOutput(definition ? definition->run(inv, {demo.get()}) : tray::kExitUsage);
}
