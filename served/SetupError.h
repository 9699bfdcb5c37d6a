// Why a front end could not serve a bridge, with the fix a user needs.
#pragma once

#include <string>

namespace served {

struct SetupError {
    enum Kind {
        // The kernel lacks what the front end needs (a module, a driver).
        NoUhid,
        NoPermission,
        // Someone else serves a device there already.
        InUse,
        Failed,
    } kind = Failed;
    std::string message;
};

} // namespace served
