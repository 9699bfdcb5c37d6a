// apply: a plan of many devices, set and read back in parallel, a line per
// row as it ends; the engine's run (tray/ApplyRun) told on the terminal.
#pragma once

#include "cli/CommandDefinition.h"

namespace cli {

const CommandDefinition& applyCommand();

// Where the running count "[3/40]" is shown: with the rows on standard
// output when that is a terminal, else on standard error when that is one,
// else nowhere. A row is shown once either way.
enum class Progress { None, WithRows, OnStderr };
Progress progressPlacement(bool stdoutIsTerminal, bool stderrIsTerminal);

} // namespace cli
