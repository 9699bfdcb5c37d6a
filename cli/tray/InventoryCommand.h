// inventory: what every attached device holds, printed as a plan that
// apply takes back, or as JSON lines.
#pragma once

#include "cli/CommandSpec.h"

namespace cli {

const CommandSpec& inventoryCommand();

} // namespace cli
