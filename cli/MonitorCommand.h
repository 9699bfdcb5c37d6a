// monitor: what a bridge receives, printed as it arrives.
#pragma once

#include "cli/CommandSpec.h"

namespace cli {

const CommandSpec& monitorCommand();

} // namespace cli
