// tamsel-uhid's command line, as a plain value.
#pragma once

#include "bridge/ReportDescriptor.h"
#include "sim/EmulatedBridge.h"

#include <QStringList>

#include <string>
#include <vector>

namespace uhid {

struct UhidOptions {
    // In the order the bridges are set up and numbered for the control
    // channel.
    std::vector<std::string> serials;
    int collections = 2;
    // Each bridge's report descriptor: the expected layout with the
    // collections and the report sizes asked for.
    bridge::report::ReportLayout layout = bridge::report::expectedBridgeLayout();
    // How every chip answers where firmware may differ from what the library
    // assumes: the faults the doctor names.
    sim::BridgeBehaviour behaviour;
    // False: nothing on the bridges' UART.
    bool withDevice = true;
    bool stream = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    UhidOptions options;
    // Why the command line was refused; empty when it was taken.
    QString error;
};

inline constexpr int kDefaultBridges = 2;
inline constexpr int kMaxBridges = 256;
inline constexpr int kFirstSerialNumber = 1001;
// A bridge's serial number string holds up to 30 characters.
inline constexpr int kMaxSerialLength = 30;

// `arguments` includes the program name, as QCoreApplication gives it.
ParsedOptions parseUhidOptions(const QStringList& arguments);
QString uhidHelpText();

} // namespace uhid
