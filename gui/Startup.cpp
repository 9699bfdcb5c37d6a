#include "gui/Startup.h"

#include <cstdlib>
#include <initializer_list>

namespace app {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

const char* NoDisplayMessage() {
    return "cannot start: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "run it on a desktop session";
}

} // namespace app
