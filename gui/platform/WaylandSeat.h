// Whether the Wayland compositor the program runs on offers a seat (the
// keyboard and pointer of a user). Qt 6.4's Wayland plugin crashes when a
// drop-down list opens without one, as on a headless compositor driven
// through the accessibility bus; the drop-down asks here first.
#pragma once

#include <optional>

namespace platform {

// True or false on Wayland; nothing where the program runs on another
// platform or the compositor cannot be asked. Asks the compositor anew
// each time, on a connection of its own, as seats come and go.
std::optional<bool> WaylandHasSeat();

} // namespace platform
