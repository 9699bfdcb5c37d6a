// get: one device's network settings, read and printed.
#pragma once

#include "cli/CommandDefinition.h"

namespace cli {

const CommandDefinition& getCommand();

} // namespace cli
