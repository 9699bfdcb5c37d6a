// inventory: what every attached device holds, printed as a plan that
// apply takes back, or as JSON lines.
#pragma once

#include "cli/CommandDefinition.h"

namespace cli {

const CommandDefinition& inventoryCommand();

} // namespace cli
