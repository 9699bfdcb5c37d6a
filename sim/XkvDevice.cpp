#include "sim/XkvDevice.h"

#include <type_traits>

namespace sim {

namespace {

constexpr char kLineFeed = '\n';

} // namespace

XkvDevice::XkvDevice(NetworkSettings settings) : m_settings(std::move(settings)) {}

template <typename Self> auto* XkvDevice::find(Self& self, Setting which) {
    using Text = std::conditional_t<std::is_const_v<Self>, const std::string, std::string>;
    Text* const fields[] = {&self.m_settings.ipAddress, &self.m_settings.macAddress,
                            &self.m_settings.subnetMask, &self.m_settings.gateway,
                            &self.m_settings.dhcp};
    const std::size_t index = protocol::indexOf(which);
    return index < std::size(fields) ? fields[index] : nullptr;
}

const std::string& XkvDevice::setting(Setting which) const {
    // Static, so that the reference returned for an unknown number stays valid after the call.
    static const std::string none;
    const std::string* value = find(*this, which);
    return value ? *value : none;
}

std::vector<uint8_t> XkvDevice::receive(std::span<const uint8_t> bytes,
                                        const bridge::report::UartConfig& config) {
    if (m_faults.silent) {
        return {};
    }
    if (config != kLineSettings) {
        // Framing errors only: whatever line was in progress is lost too.
        m_line.clear();
        m_lineTooLong = false;
        return {};
    }
    std::string answers;
    for (const uint8_t byte : bytes) {
        const char c = static_cast<char>(byte);
        if (c == kLineFeed) {
            continue;
        }
        if (c == protocol::kCommandEnd) {
            if (!m_lineTooLong) {
                answers += answerTo(m_line);
            }
            m_line.clear();
            m_lineTooLong = false;
        } else if (m_line.size() < kMaxLineLength) {
            m_line += c;
        } else {
            m_lineTooLong = true;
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
            if (m_onChange) {
                m_onChange(command->setting);
            }
        }
    }
    std::string_view answered = value;
    if (command->query && m_faults.cutNextAnswer.exchange(false)) {
        answered = answered.substr(0, answered.size() / 2);
    }
    return protocol::answerLine(command->setting, answered) + std::string(protocol::kAnswerEnd);
}

} // namespace sim
