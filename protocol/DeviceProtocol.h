// The XKV device's configuration protocol. Every line is ASCII text: the
// program sends a command line ended by one CR and never waits for an
// answer; the device answers a line it understands with one line ended by
// CR LF and ignores any other.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// The five settings, by their numbers in the command set.
enum class Setting { IpAddress = 1, MacAddress, SubnetMask, Gateway, Dhcp };
inline constexpr std::array kSettings = {Setting::IpAddress, Setting::MacAddress,
                                         Setting::SubnetMask, Setting::Gateway, Setting::Dhcp};

constexpr int numberOf(Setting setting) {
    return static_cast<int>(setting);
}
// Where a setting stands in kSettings.
constexpr std::size_t indexOf(Setting setting) {
    return static_cast<std::size_t>(numberOf(setting) - 1);
}
// Nothing for a number that names no setting.
std::optional<Setting> settingNumbered(int number);

inline constexpr char kCommandEnd = '\r';
inline constexpr std::string_view kAnswerEnd = "\r\n";

// Sent first in every query. The device answers kReadyAnswer, which tells
// the program nothing: the answer is dropped.
inline constexpr std::string_view kReadyCommand = "U2XK1DRI=1";
inline constexpr std::string_view kReadyAnswer = "U2XK1DR=1";

// A setting's command: the prefix, the setting's number as one digit, then
// kQuery alone to ask for it, or kAssign and the new value to set it.
inline constexpr std::string_view kSettingPrefix = "U2XK1NWP";
inline constexpr char kQuery = '?';
inline constexpr char kAssign = '=';

std::string queryLine(Setting setting);
std::string setLine(Setting setting, std::string_view value);
// What a query sends, in order: kReadyCommand, then the five questions.
std::vector<std::string> queryLines();

// A setting's command as the device hears it.
struct Command {
    Setting setting;
    bool query = false;
    // What follows kAssign; empty for a question.
    std::string_view value;
};
// Nothing for a line that is no setting's command: another prefix, a number
// that names no setting, a question with text after kQuery.
std::optional<Command> parseCommand(std::string_view line);

// The device answers either command of a setting, before its kAnswerEnd, in
// the form of the set command: the prefix, the number, kAssign and the value
// it holds now.
std::string answerLine(Setting setting, std::string_view value);

// The program takes a received line as the answer for a setting when the
// line holds the setting's key anywhere and a kAssign; the value is what
// follows the line's first kAssign. The key is the setting's number with
// kAnswerKeyLetters before it, not the whole prefix: nothing before the key
// is required, and an answer whose first bytes were lost still counts.
inline constexpr std::string_view kAnswerKeyLetters = "WP";
std::string_view answerKey(Setting setting);

// The forms of the values the device keeps and reports: addresses as four
// decimal octets with kAddressSeparator between them, the MAC address as
// six hex pairs with colons, DHCP kDhcpOn or kDhcpOff.
enum class ValueForm { Address, MacAddress, Flag };
constexpr ValueForm formOf(Setting setting) {
    switch (setting) {
    case Setting::MacAddress:
        return ValueForm::MacAddress;
    case Setting::Dhcp:
        return ValueForm::Flag;
    default:
        return ValueForm::Address;
    }
}
inline constexpr char kAddressSeparator = ',';
inline constexpr std::string_view kDhcpOn = "1";
inline constexpr std::string_view kDhcpOff = "0";
constexpr bool isDhcpValue(std::string_view value) {
    return value == kDhcpOn || value == kDhcpOff;
}

// Pacing stands in for flow control: the device needs this long per
// character of a command before it takes the next one. The CR is free, so
// a question of ten characters waits 250 ms.
inline constexpr unsigned kPacingPerCharacterMs = 25;
constexpr unsigned pacingFor(std::size_t characters) {
    return kPacingPerCharacterMs * static_cast<unsigned>(characters);
}
// The device needs this long after the bridge opens before it takes
// commands.
inline constexpr unsigned kPauseBeforeQueryMs = 500;

} // namespace protocol
