// monitor: what a bridge receives, printed as it arrives.
#pragma once

#include "cli/CommandDefinition.h"

namespace cli {

const CommandDefinition& monitorCommand();

} // namespace cli
