#include "protocol/DeviceProtocol.h"

namespace protocol {

namespace {

char digitOf(Setting setting) {
    return static_cast<char>('0' + numberOf(setting));
}

std::string numbered(Setting setting) {
    std::string line(kSettingPrefix);
    line += digitOf(setting);
    return line;
}

// The keys live here, so that answerKey can hand out views of them.
constexpr auto kAnswerKeys = [] {
    std::array<std::array<char, kAnswerKeyLetters.size() + 1>, kSettings.size()> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = {kAnswerKeyLetters[0], kAnswerKeyLetters[1], static_cast<char>('1' + i)};
    }
    return keys;
}();

} // namespace

std::optional<Setting> settingNumbered(int number) {
    if (number < numberOf(kSettings.front()) || number > numberOf(kSettings.back())) {
        return std::nullopt;
    }
    return static_cast<Setting>(number);
}

std::string queryLine(Setting setting) {
    return numbered(setting) + kQuery;
}

std::string setLine(Setting setting, std::string_view value) {
    std::string line = numbered(setting) + kAssign;
    line += value;
    return line;
}

std::vector<std::string> queryLines() {
    std::vector<std::string> lines{std::string(kReadyCommand)};
    for (const Setting setting : kSettings) {
        lines.push_back(queryLine(setting));
    }
    return lines;
}

std::optional<Command> parseCommand(std::string_view line) {
    const std::size_t numberAt = kSettingPrefix.size();
    if (!line.starts_with(kSettingPrefix) || line.size() < numberAt + 2) {
        return std::nullopt;
    }
    const std::optional<Setting> setting = settingNumbered(line[numberAt] - '0');
    const char op = line[numberAt + 1];
    const std::string_view argument = line.substr(numberAt + 2);
    if (!setting || (op == kQuery && !argument.empty()) || (op != kQuery && op != kAssign)) {
        return std::nullopt;
    }
    return Command{*setting, op == kQuery, argument};
}

std::string answerLine(Setting setting, std::string_view value) {
    return setLine(setting, value);
}

std::string_view answerKey(Setting setting) {
    const auto& key = kAnswerKeys[indexOf(setting)];
    return {key.data(), key.size()};
}

} // namespace protocol
