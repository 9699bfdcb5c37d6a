#include "gui/allbridges/WindowRemedies.h"

namespace allbridges {

tray::Remedies windowRemedies(WindowStep step) {
    tray::Remedies remedies;
    remedies.findBridge = QStringLiteral("check the cable, then Refresh");
    remedies.allowOpening = QStringLiteral("install the udev rule %1, then unplug the bridge, "
                                           "plug it in again and Refresh")
                                .arg(QLatin1String(tray::kUdevRuleFile));
    remedies.readAgain = QStringLiteral("with Refresh");
    remedies.retry =
        step == WindowStep::Reading ? QStringLiteral("Refresh") : QStringLiteral("Resume");
    // The window asks before it sends a row that fails a check, once a read
    // has shown what the device holds.
    remedies.force = QStringLiteral("Refresh, then confirm the Apply to send them as they are");
    remedies.planSource = QStringLiteral("Export Inventory writes one");
    remedies.runAgain = QStringLiteral("Refresh and Apply again");
    return remedies;
}

} // namespace allbridges
