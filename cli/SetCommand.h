// set: settings checked, written to one device and read back.
#pragma once

#include "cli/CommandDefinition.h"

namespace cli {

const CommandDefinition& setCommand();

} // namespace cli
