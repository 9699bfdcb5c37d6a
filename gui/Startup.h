#pragma once

namespace app {

// True when Qt can open a window: a display, or a platform chosen outright.
bool HasDisplay();

// The line printed instead of starting without a display.
const char* NoDisplayMessage();

} // namespace app
