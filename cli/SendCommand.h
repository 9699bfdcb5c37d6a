// send: one line or raw bytes to a device, with its pacing.
#pragma once

#include "cli/CommandSpec.h"

namespace cli {

const CommandSpec& sendCommand();

} // namespace cli
