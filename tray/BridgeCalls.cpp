#include "cli/BridgeCalls.h"

namespace cli {

BridgeCalls& bridgeCalls() {
    static BridgeCalls calls;
    return calls;
}

} // namespace cli
