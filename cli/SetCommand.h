// set: settings checked, written to one device and read back.
#pragma once

#include "cli/CommandSpec.h"

namespace cli {

const CommandSpec& setCommand();

} // namespace cli
