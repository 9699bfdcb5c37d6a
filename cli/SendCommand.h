// send: one line or raw bytes to a device, with its pacing.
#pragma once

#include "cli/CommandDefinition.h"

namespace cli {

const CommandDefinition& sendCommand();

} // namespace cli
