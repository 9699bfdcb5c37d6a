#include "tray/BridgeCalls.h"

namespace tray {

BridgeCalls& bridgeCalls() {
    static BridgeCalls calls;
    return calls;
}

} // namespace tray
