// The control channel that tests and users drive tamsel-uhid with: one
// command a line on standard input, one answer line each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace benchserver {

struct ControlCommand {
    enum Kind {
        Unplug,
        Plug,
        StallWrites,
        // Output reports NAKed while the chip says its FIFO has room.
        NakWrites,
        // A feature request of one report id stalls, or never gets an
        // answer; "off" clears every such fault.
        StallFeature,
        HoldFeature,
        Stream,
        // The bridge's UART wired back to itself instead of to its device.
        Loopback,
        // What the device holds now.
        Settings,
        // Reports sent, the largest burst since the last ask, and losses.
        Stats,
        List,
        Quit,
        Help,
    };
    Kind kind = Help;
    // 1-based, in the order the bridges were set up; 0 for commands
    // without one.
    int bridge = 0;
    bool on = false;
    // For StallFeature and HoldFeature; nullopt for "off".
    std::optional<uint8_t> reportId;
};

struct ParsedCommand {
    std::optional<ControlCommand> command;
    // Why the line was refused; empty for an empty line.
    std::string error;
};

ParsedCommand parseControlLine(std::string_view line);

// The commands, one per line, for "help" and for a refusal.
std::string controlUsage();

} // namespace benchserver
