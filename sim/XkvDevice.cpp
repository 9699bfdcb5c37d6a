#include "sim/XkvDevice.h"

#include <type_traits>

namespace sim {

namespace {

constexpr char kLineFeed = '\n';

} // namespace

XkvDevice::XkvDevice(NetworkSettings settings) : settings_(std::move(settings)) {}

template <typename Self> auto* XkvDevice::find(Self& self, Setting which) {
    using Text = std::conditional_t<std::is_const_v<Self>, const std::string, std::string>;
    Text* const fields[] = {&self.settings_.ipAddress, &self.settings_.macAddress,
                            &self.settings_.subnetMask, &self.settings_.gateway,
                            &self.settings_.dhcp};
    const std::size_t index = protocol::indexOf(which);
    return index < std::size(fields) ? fields[index] : nullptr;
}

const std::string& XkvDevice::setting(Setting which) const {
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
        if (c == kLineFeed) {
            continue;
        }
        if (c == protocol::kCommandEnd) {
            if (!lineTooLong_) {
                answers += answerTo(line_);
            }
            line_.clear();
            lineTooLong_ = false;
        } else if (line_.size() < kMaxLineLength) {
            line_ += c;
        } else {
            lineTooLong_ = true;
        }
    }
    return {answers.begin(), answers.end()};
}

std::string XkvDevice::answerTo(std::string_view line) {
    if (line == protocol::kReadyCommand) {
        return std::string(protocol::kReadyAnswer) + std::string(protocol::kAnswerEnd);
    }
    const std::optional<protocol::Command> command = protocol::parseCommand(line);
    if (!command) {
        return {};
    }
    std::string& value = *find(*this, command->setting);
    if (!command->query) {
        const bool acceptable = command->setting != Dhcp || protocol::isDhcpValue(command->value);
        if (acceptable && value != command->value) {
            value = command->value;
            if (onChange_) {
                onChange_(command->setting);
            }
        }
    }
    std::string_view answered = value;
    if (command->query && faults_.cutNextAnswer.exchange(false)) {
        answered = answered.substr(0, answered.size() / 2);
    }
    return protocol::answerLine(command->setting, answered) + std::string(protocol::kAnswerEnd);
}

} // namespace sim
