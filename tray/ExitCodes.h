// Exit codes a script can act on (the BSD sysexits numbers).
#pragma once

namespace tray {

enum ExitCode : int {
    kExitOk = 0,
    // tamsel-uhid: a device could not be made, for a reason none below names.
    kExitFailed = 1,
    kExitUsage = 64,
    kExitBadValue = 65,
    kExitNoInput = 66,
    kExitNoBridge = 69,
    // tamsel-uhid: what it needs of the kernel is missing (a module, a node,
    // a controller), the same number as a missing bridge.
    kExitUnavailable = 69,
    kExitIoFailed = 74,
    kExitNoAnswer = 75,
    // tamsel-uhid: taken by someone else for now (every controller in use);
    // try again once they are done.
    kExitInUse = 75,
    kExitReadBackDiffers = 76,
    kExitNoPermission = 77,
    // Beyond the BSD numbers: a device's answer stayed unreadable, so what
    // it holds is not known.
    kExitUnconfirmed = 79,
};

// Of two outcomes, the one a batch reports: any failure beats success, and
// of two failures the higher code.
inline int worseExit(int a, int b) {
    return a > b ? a : b;
}

} // namespace tray
