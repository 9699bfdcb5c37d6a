/*
 * Plays the device's side of a line-based command protocol. receive() gathers bytes into line_,
 * which survives between calls, so a command may arrive in pieces. Each carriage return passes the
 * line to answerTo(), which reads or changes a setting through find(), and the answers to all
 * lines completed in one call are returned together. Lines it does not recognise get no answer.
 */
#include "sim/XkvDevice.h"

#include <type_traits>

namespace sim {

namespace {

constexpr std::string_view kReadyCommand = "U2XK1DRI=1";
constexpr std::string_view kReadyAnswer = "U2XK1DR=1";
constexpr std::string_view kSettingPrefix = "U2XK1NWP";
constexpr char kQuery = '?';
constexpr char kAssign = '=';
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr std::string_view kLineEnd = "\r\n";

} // namespace

XkvDevice::XkvDevice(NetworkSettings settings) : settings_(std::move(settings)) {}

template <typename Self> auto* XkvDevice::find(Self& self, int which) {
    using Text = std::conditional_t<std::is_const_v<Self>, const std::string, std::string>;
    // The order must follow the Setting enum, which starts at 1: number 1 picks fields[0], number
    // 5 picks fields[4], and 0 or 6 gives null.
    Text* const fields[] = {&self.settings_.ipAddress, &self.settings_.macAddress,
                            &self.settings_.subnetMask, &self.settings_.gateway,
                            &self.settings_.dhcp};
    return which >= IpAddress && which <= kSettingCount ? fields[which - IpAddress] : nullptr;
}

const std::string& XkvDevice::setting(Setting which) const {
    // Static, so that the reference returned for an unknown number stays valid after the call.
    static const std::string none;
    const std::string* value = find(*this, which);
    return value ? *value : none;
}

std::vector<uint8_t> XkvDevice::receive(std::span<const uint8_t> bytes,
                                        const bridge::report::UartConfig& config) {
    if (faults_.silent) {
        return {};
    }
    if (config != kLineSettings) {
        // Framing errors only: whatever line was in progress is lost too.
        line_.clear();
        lineTooLong_ = false;
        return {};
    }
    std::string answers;
    for (const uint8_t byte : bytes) {
        const char c = static_cast<char>(byte);
        // Line feeds are skipped, so both "\r" and "\r\n" end a command and the "\n" does not
        // start the next one.
        if (c == kLineFeed) {
            continue;
        }
        if (c == kCarriageReturn) {
            if (!lineTooLong_) {
                answers += answerTo(line_);
            }
            line_.clear();
            lineTooLong_ = false;
        } else if (line_.size() < kMaxLineLength) {
            line_ += c;
        } else {
            // 256 characters still fit. The 257th marks the line as too long, and everything up to
            // the next carriage return is then dropped without an answer.
            lineTooLong_ = true;
        }
    }
    return {answers.begin(), answers.end()};
}

std::string XkvDevice::answerTo(std::string_view line) {
    if (line == kReadyCommand) {
        return std::string(kReadyAnswer) + std::string(kLineEnd);
    }
    // "U2XK1NWPn?" or "U2XK1NWPn=value", n one digit.
    const std::size_t numberAt = kSettingPrefix.size();
    // The shortest command, "U2XK1NWP1?", has 10 characters; this check makes the reads at
    // positions 8 and 9 below valid.
    if (!line.starts_with(kSettingPrefix) || line.size() < numberAt + 2) {
        return {};
    }
    // A character that is no digit needs no check of its own: 'A' gives 17, for which find()
    // returns null.
    const int which = line[numberAt] - '0';
    std::string* value = find(*this, which);
    const char op = line[numberAt + 1];
    const std::string_view argument = line.substr(numberAt + 2);
    if (!value || (op == kQuery && !argument.empty()) || (op != kQuery && op != kAssign)) {
        return {};
    }
    if (op == kAssign) {
        // A refused DHCP value is still answered, with the value kept, so the sender can tell from
        // the answer that nothing changed. The other settings take any text, even an empty one.
        const bool acceptable = which != Dhcp || argument == "0" || argument == "1";
        if (acceptable && *value != argument) {
            *value = argument;
            if (onChange_) {
                onChange_(static_cast<Setting>(which));
            }
        }
    }
    std::string_view answered = *value;
    // The operator is tested first, so a set command does not use up the fault; exchange() clears
    // it so that only one answer is cut. "192,168,1,10" has 12 characters and goes out as
    // "192,16".
    if (op == kQuery && faults_.cutNextAnswer.exchange(false)) {
        answered = answered.substr(0, answered.size() / 2);
    }
    return std::string(line.substr(0, numberAt + 1)) + kAssign + std::string(answered) +
           std::string(kLineEnd);
}

} // namespace sim
