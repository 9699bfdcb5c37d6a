// The device's command set: what a query and an apply send, in order.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace core {

enum class Setting { IpAddress = 1, MacAddress = 2, SubnetMask = 3, Gateway = 4, Dhcp = 5 };

// "U2XK1DRI=1", then the questions for settings 1 to 5.
QStringList queryCommands();

// "U2XK1NWP<n>=" followed by the value.
QString setCommand(Setting setting, const QString& value);

// What to write. An empty address is left as the device has it; no DHCP
// choice still sends the DHCP command, with nothing after its "=".
struct NetworkChanges {
    std::optional<bool> dhcpEnabled;
    QString ip;
    QString mask;
    QString gateway;
};

// What to do about DHCP when no choice was made: the dialog sends the
// command with no value, a script that did not name DHCP leaves it alone.
enum class UnsetDhcp { SendEmpty, Leave };

// DHCP first, then IP address, subnet mask and gateway, each non-empty
// address with its dots sent as commas.
QStringList applyCommands(const NetworkChanges& changes,
                          UnsetDhcp unsetDhcp = UnsetDhcp::SendEmpty);

} // namespace core
