// Serial numbers need not be unique. A command that writes to "the bridge
// with this serial number" must not pick one of two at random: it refuses
// before anything is sent and names both nodes.
#pragma once

#include "core/DeviceList.h"
#include "tray/Provisioning.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tray {

// The device paths listed with this serial number, each once, in listing
// order (the library may list one bridge more than once under one path).
QStringList nodesWithSerial(const QString& serial, const std::vector<core::BridgeListing>& listed);

// With two nodes or more: result Refused, status 65, a message that names
// the nodes and what to do; `doing` names the operation ("setting").
std::optional<Outcome> sharedSerialRefusal(const QString& serial, const QString& doing,
                                           const std::vector<core::BridgeListing>& listed,
                                           const Remedies& remedies = {});

} // namespace tray
