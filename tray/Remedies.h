// What the engine's messages tell a person to do. A message names the
// operation, its object and the reason, then what to do in the words of
// the front end that shows it: the command line names its commands, a
// window its buttons. The operation, object and reason are the engine's
// alone; a front end gives only these phrases.
#pragma once

#include <QString>

namespace tray {

// The udev rule that lets the user's seat open the bridges' nodes, as
// installed under /etc/udev/rules.d or /usr/lib/udev/rules.d.
inline constexpr const char* kUdevRuleFile = "70-tamsel-bridges.rules";

// What to do when the user may not open the bridges: "install the udev rule ...".
QString udevHint();

// Each phrase as it stands in the messages, the command line's by default.
struct Remedies {
    // A bridge with the serial number is not attached: "...; check the cable
    // and 'tamsel-cli list'".
    QString findBridge = QStringLiteral("check the cable and 'tamsel-cli list'");
    // The user may not open the bridge: "...; install the udev rule ...".
    QString allowOpening = udevHint();
    // How a device is read again, after "read it": "with 'tamsel-cli get %1'",
    // where %1 is the serial number as shown.
    QString readAgain = QStringLiteral("with 'tamsel-cli get %1'");
    // How the same is tried again, once its cause is mended: "...; check
    // the value and retry".
    QString retry = QStringLiteral("retry");
    // How settings that fail a check are sent all the same: "...; name the
    // other settings too, or give --force to send them as they are".
    QString force = QStringLiteral("give --force to send them as they are");
    // Where a plan to start from comes from: "a plan begins with a header
    // ... (see 'tamsel-cli inventory')".
    QString planSource = QStringLiteral("see 'tamsel-cli inventory'");
    // How to go on once two bridges are told apart: "..., then run again".
    QString runAgain = QStringLiteral("run again");

    // readAgain for this serial number.
    QString readAgainFor(const QString& serial) const {
        return readAgain.contains(QLatin1String("%1")) ? readAgain.arg(serial) : readAgain;
    }
};

} // namespace tray
