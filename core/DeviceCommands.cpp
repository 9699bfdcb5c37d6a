#include "core/DeviceCommands.h"

#include "core/DotsToCommas.h"

#include <array>

namespace core {

using protocol::Setting;

QStringList queryCommands() {
    QStringList commands;
    for (const std::string& line : protocol::queryLines()) {
        commands.append(QString::fromLatin1(line));
    }
    return commands;
}

QString queryCommand(Setting setting) {
    return QString::fromLatin1(protocol::queryLine(setting));
}

QString setCommand(Setting setting, const QString& value) {
    return QString::fromLatin1(protocol::setLine(setting, {})) + value;
}

QStringList applyCommands(const NetworkChanges& changes, UnsetDhcp unsetDhcp) {
    QStringList commands;
    if (changes.dhcpEnabled) {
        const std::string_view flag = *changes.dhcpEnabled ? protocol::kDhcpOn : protocol::kDhcpOff;
        commands.append(setCommand(Setting::Dhcp, QString::fromLatin1(flag)));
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
