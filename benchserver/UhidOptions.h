// tamsel-uhid's command line, as a plain value.
#pragma once

#include "served/BridgeQuirk.h"

#include <QStringList>

#include <map>
#include <set>

#include <string>
#include <vector>

namespace benchserver {

struct UhidOptions {
    // In the order the bridges are set up and numbered for the control
    // channel.
    std::vector<std::string> serials;
    int collections = 2;
    bool stream = false;
    // As USB devices through FunctionFS instead of through /dev/uhid.
    bool usb = false;
    // By bridge number (from 1): the faults each one is served with.
    std::map<int, std::set<served::BridgeQuirk>> quirks;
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

} // namespace benchserver
