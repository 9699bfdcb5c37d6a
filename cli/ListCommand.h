// list: the attached bridges, one line each.
#pragma once

#include "cli/CommandSpec.h"

namespace cli {

const CommandSpec& listCommand();

} // namespace cli
