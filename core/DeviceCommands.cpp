/*
 * Builds the command texts for querying and changing a device's network settings; sending them is
 * left to the caller. The number in each command is the value of the Setting enumerator, so
 * renumbering the enum changes what goes to the device.
 */
#include "core/DeviceCommands.h"

#include "core/DotsToCommas.h"

#include <array>

namespace core {

QStringList queryCommands() {
    return {QStringLiteral("U2XK1DRI=1"), QStringLiteral("U2XK1NWP1?"),
            QStringLiteral("U2XK1NWP2?"), QStringLiteral("U2XK1NWP3?"),
            QStringLiteral("U2XK1NWP4?"), QStringLiteral("U2XK1NWP5?")};
}

QString setCommand(Setting setting, const QString& value) {
    // The value is appended after arg() has run, so a percent sign in it is not taken as a
    // placeholder.
    return QStringLiteral("U2XK1NWP%1=").arg(static_cast<int>(setting)) + value;
}

QStringList applyCommands(const NetworkChanges& changes, UnsetDhcp unsetDhcp) {
    QStringList commands;
    // This tests whether a choice was made, not which: a chosen "off" sends "U2XK1NWP5=0".
    if (changes.dhcpEnabled) {
        commands.append(setCommand(Setting::Dhcp, *changes.dhcpEnabled ? QStringLiteral("1")
                                                                       : QStringLiteral("0")));
    } else if (unsetDhcp == UnsetDhcp::SendEmpty) {
        commands.append(setCommand(Setting::Dhcp, QString()));
    }
    const std::array<std::pair<Setting, const QString*>, 3> addresses = {
        std::pair{Setting::IpAddress, &changes.ip}, std::pair{Setting::SubnetMask, &changes.mask},
        std::pair{Setting::Gateway, &changes.gateway}};
    for (const auto& [setting, value] : addresses) {
        if (value->isEmpty()) {
            continue;
        }
        QString sent = *value;
        protocol::DotsToCommas(sent);
        commands.append(setCommand(setting, sent));
    }
    return commands;
}

} // namespace core
