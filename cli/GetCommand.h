// get: one device's network settings, read and printed.
#pragma once

#include "cli/CommandSpec.h"

namespace cli {

const CommandSpec& getCommand();

} // namespace cli
