// list: the attached bridges, one line each.
#pragma once

#include "cli/CommandDefinition.h"

namespace cli {

const CommandDefinition& listCommand();

} // namespace cli
