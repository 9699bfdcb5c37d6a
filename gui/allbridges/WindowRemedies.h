// What the window's messages tell a user to do: its own buttons, where the
// command line names its commands. The rest of each message is the
// engine's own.
#pragma once

#include "tray/Remedies.h"

namespace allbridges {

// A read is tried again with Refresh, a row of an apply with Resume.
enum class WindowStep { Reading, Applying };

tray::Remedies windowRemedies(WindowStep step);

} // namespace allbridges
