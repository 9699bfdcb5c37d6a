// The window's plan checked as the plan file is: the table written as that
// file's text and read back by its parser, so that every problem and its
// text are the command line's; then each row against what its device holds.
#pragma once

#include "core/DeviceCommands.h"
#include "gui/allbridges/BridgeRow.h"
#include "tray/CsvBatch.h"

#include <QString>
#include <functional>
#include <vector>

namespace allbridges {

// Row i of the table is line i + 2 of its plan (the header is line 1): the
// vertical header shows it, so that "line 4: ..." points at a row.
inline int planLine(std::size_t row) {
    return static_cast<int>(row) + 2;
}

// The plan file's text: its header, then every row, its serial and its
// planned cells (empty ones too). A row left out by `include` leaves its
// line blank, so that every row keeps its line.
QString planText(const std::vector<BridgeRow>& rows,
                 const std::function<bool(const BridgeRow&)>& include = {});

// Sets each row's `problems` and `malformed`: the plan file's checks over
// the whole table, then each row they pass that plans an address against
// the settings its device holds.
void checkPlan(std::vector<BridgeRow>& rows);

// A well-formed row's planned settings.
core::NetworkChanges changesOf(const BridgeRow& row);

} // namespace allbridges
