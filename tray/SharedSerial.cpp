#include "tray/SharedSerial.h"

#include "tray/ExitCodes.h"
#include "tray/Shown.h"

namespace tray {

QStringList nodesWithSerial(const QString& serial, const std::vector<core::BridgeListing>& listed) {
    QStringList nodes;
    for (const core::BridgeListing& bridge : listed) {
        if (bridge.serialNumber == serial && !nodes.contains(bridge.path)) {
            nodes.append(bridge.path);
        }
    }
    return nodes;
}

std::optional<Outcome> sharedSerialRefusal(const QString& serial, const QString& doing,
                                           const std::vector<core::BridgeListing>& listed,
                                           const Remedies& remedies) {
    QStringList nodes = nodesWithSerial(serial, listed);
    if (nodes.size() < 2) {
        return std::nullopt;
    }
    for (QString& node : nodes) {
        node = printable(node);
    }
    const QString last = nodes.takeLast();
    Outcome outcome;
    outcome.exitCode = kExitBadValue;
    outcome.result = Result::Refused;
    outcome.message =
        QStringLiteral("%1 %2: %3 attached bridges have this serial number, %4 and %5, and "
                       "which one is meant cannot be told; nothing was sent: unplug all but "
                       "one of them, or give each bridge a serial number of its own, then %6")
            .arg(doing, printable(serial), QString::number(nodes.size() + 1),
                 nodes.join(QStringLiteral(", ")), last, remedies.runAgain);
    return outcome;
}

} // namespace tray
