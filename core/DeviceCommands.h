// The device's command sequences as the program sends them, in order: a
// query and an apply, as Qt text. The lines themselves are protocol/'s.
#pragma once

#include "protocol/DeviceProtocol.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace core {

// The ready command, then the questions for the five settings.
QStringList queryCommands();

// The setting's question.
QString queryCommand(protocol::Setting setting);

// The setting's set command with `value`.
QString setCommand(protocol::Setting setting, const QString& value);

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
