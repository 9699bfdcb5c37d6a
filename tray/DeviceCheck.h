// A row of settings checked against what the device holds: a row that
// changes only the IP address can leave the device's gateway outside the
// new subnet, which the plan's own checks cannot see.
#pragma once

#include "core/DeviceCommands.h"
#include "core/ResponseParser.h"

#include <QStringList>

namespace tray {

// The subnet problems of the settings the device will hold once `changes`
// are sent: each address the row names, the device's own (as read) where it
// names none. Each problem names the setting, its value and why, and says
// when the value is the device's. Empty when the row names no address.
QStringList problemsWithDevice(const core::NetworkChanges& changes,
                               const protocol::ResponseFields& held);

} // namespace tray
