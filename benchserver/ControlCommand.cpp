#include "benchserver/ControlCommand.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace benchserver {

namespace {

struct Verb {
    std::string_view word;
    ControlCommand::Kind kind;
    bool takesBridge;
    bool takesSwitch;
    bool takesReportId = false;
};

constexpr std::array kVerbs{
    Verb{"unplug", ControlCommand::Unplug, true, false},
    Verb{"plug", ControlCommand::Plug, true, false},
    Verb{"stall-writes", ControlCommand::StallWrites, true, true},
    Verb{"nak-writes", ControlCommand::NakWrites, true, true},
    Verb{"stall-feature", ControlCommand::StallFeature, true, false, true},
    Verb{"hold-feature", ControlCommand::HoldFeature, true, false, true},
    Verb{"stream", ControlCommand::Stream, true, true},
    Verb{"loopback", ControlCommand::Loopback, true, true},
    Verb{"settings", ControlCommand::Settings, true, false},
    Verb{"stats", ControlCommand::Stats, true, false},
    Verb{"list", ControlCommand::List, false, false},
    Verb{"quit", ControlCommand::Quit, false, false},
    Verb{"help", ControlCommand::Help, false, false},
};

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r\n", at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(line.find_first_of(" \t\r\n", start), line.size());
        out.push_back(line.substr(start, end - start));
        at = end;
    }
    return out;
}

std::optional<uint8_t> parseReportId(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 1 ||
        value > 0xFF) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

} // namespace

std::string controlUsage() {
    return "commands: unplug N, plug N, stall-writes N on|off, nak-writes N on|off, "
           "stall-feature N ID|off, "
           "hold-feature N ID|off, stream N on|off, "
           "loopback N on|off, settings N, stats N, list, quit";
}

ParsedCommand parseControlLine(std::string_view line) {
    const std::vector<std::string_view> parts = words(line);
    if (parts.empty()) {
        return {};
    }
    const auto verb = std::find_if(kVerbs.begin(), kVerbs.end(),
                                   [&](const Verb& v) { return v.word == parts[0]; });
    if (verb == kVerbs.end()) {
        return {std::nullopt,
                "unknown command \"" + std::string(parts[0]) + "\"; " + controlUsage()};
    }
    const std::size_t expected = 1 + (verb->takesBridge ? 1 : 0) + (verb->takesSwitch ? 1 : 0) +
                                 (verb->takesReportId ? 1 : 0);
    const std::string usage = std::string(verb->word) + (verb->takesBridge ? " N" : "") +
                              (verb->takesSwitch ? " on|off" : "") +
                              (verb->takesReportId ? " ID|off" : "");
    if (parts.size() != expected) {
        return {std::nullopt, "usage: " + usage};
    }
    ControlCommand command;
    command.kind = verb->kind;
    if (verb->takesBridge) {
        const std::string_view number = parts[1];
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), command.bridge);
        if (error != std::errc{} || end != number.data() + number.size() || command.bridge < 1) {
            return {std::nullopt, "bridge number \"" + std::string(number) +
                                      "\" is not a number from 1 up; usage: " + usage};
        }
    }
    if (verb->takesSwitch) {
        const std::string_view value = parts.back();
        if (value != "on" && value != "off") {
            return {std::nullopt,
                    "\"" + std::string(value) + "\" is neither on nor off; usage: " + usage};
        }
        command.on = value == "on";
    }
    if (verb->takesReportId && parts.back() != "off") {
        const std::optional<uint8_t> id = parseReportId(parts.back());
        if (!id) {
            return {std::nullopt,
                    "report id \"" + std::string(parts.back()) +
                        "\" is not 0x01 to 0xFF (hex with 0x, or decimal); usage: " + usage};
        }
        command.reportId = id;
    }
    return {command, {}};
}

} // namespace benchserver
