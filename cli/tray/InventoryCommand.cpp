#include "cli/tray/InventoryCommand.h"

#include "cli/Output.h"
#include "tray/Inventory.h"

namespace cli {

namespace {

int runInventory(const Invocation& inv, const RunContext&) {
    QStringList notes;
    const std::vector<tray::InventoryEntry> entries =
        tray::takeInventory(inv.jobs, inv.timeoutMs, notes);
    const tray::InventoryReport report = tray::inventoryReport(entries, inv.json, notes);
    out(report.text);
    for (const QString& note : report.notes) {
        err(note);
    }
    return report.failure.isEmpty() ? report.status : fail(report.status, report.failure);
}

} // namespace

const CommandDefinition& inventoryCommand() {
    static const CommandDefinition definition{
        .command = Command::Inventory,
        .name = "inventory",
        .words = {},
        .usage = "inventory [--csv|--json] [--jobs N] [--timeout S]",
        .about = "Reads every attached bridge's device at once and prints a plan for apply: the\n"
                 "header serial,ip,mask,gateway,dhcp and a row per device. A device that does not\n"
                 "answer gets a row with empty cells and a message on stderr (exit code 75).\n",
        .helpColumn = 16,
        .options = {{Option::Csv, "the plan as CSV (the default)"},
                    {Option::Json, "one JSON object per device instead, as get --json prints it"},
                    {Option::Jobs},
                    {Option::Timeout, "seconds to wait for the answers (default 3)"}},
        .run = runInventory,
    };
    return definition;
}

} // namespace cli
