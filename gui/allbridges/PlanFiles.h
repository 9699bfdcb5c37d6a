// The window's files: a plan imported with the command line's reader and
// parser, and the inventory, the plan and the results written as CSV.
#pragma once

#include "gui/allbridges/BridgeRow.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace allbridges {

// What an import did: every problem, each with its line and field, as
// tamsel-cli apply lists them ("plan.csv line 3: ..."). With any problem
// that makes the file no plan, no row was changed.
struct Imported {
    bool changed = false;
    QStringList problems;
};
// Sets the planned cells of the rows the plan names by serial number.
Imported importPlan(const QString& path, std::vector<BridgeRow>& rows);

// As tamsel-cli inventory writes it, from what each device held when read;
// `notes` as that command's.
QString inventoryCsv(const std::vector<BridgeRow>& rows, QStringList& notes);

// For the production record, one line per bridge: serial, MAC, the settings
// read back (or, where nothing was sent, as read), the result and its
// message.
QString resultsCsv(const std::vector<BridgeRow>& rows);
QString resultsHeader();

} // namespace allbridges
