// The device protocol as both ends take it: the lines of each setting, the
// lines the device understands, and the pacing.
#include "protocol/DeviceProtocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using protocol::Setting;
using protocol::ValueForm;

TEST(DeviceProtocol, EachSettingHasItsNumberLinesKeyAndForm) {
    struct Case {
        Setting setting;
        int number;
        const char* question;
        const char* setToX;
        const char* key;
        ValueForm form;
    };
    const std::vector<Case> cases = {
        {Setting::IpAddress, 1, "U2XK1NWP1?", "U2XK1NWP1=x", "WP1", ValueForm::Address},
        {Setting::MacAddress, 2, "U2XK1NWP2?", "U2XK1NWP2=x", "WP2", ValueForm::MacAddress},
        {Setting::SubnetMask, 3, "U2XK1NWP3?", "U2XK1NWP3=x", "WP3", ValueForm::Address},
        {Setting::Gateway, 4, "U2XK1NWP4?", "U2XK1NWP4=x", "WP4", ValueForm::Address},
        {Setting::Dhcp, 5, "U2XK1NWP5?", "U2XK1NWP5=x", "WP5", ValueForm::Flag},
    };
    ASSERT_EQ(cases.size(), protocol::kSettings.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(protocol::kSettings[i], c.setting) << c.question;
        EXPECT_EQ(protocol::numberOf(c.setting), c.number) << c.question;
        EXPECT_EQ(protocol::settingNumbered(c.number), c.setting) << c.question;
        EXPECT_EQ(protocol::queryLine(c.setting), c.question);
        EXPECT_EQ(protocol::setLine(c.setting, "x"), c.setToX);
        EXPECT_EQ(protocol::answerLine(c.setting, "x"), c.setToX);
        EXPECT_EQ(protocol::answerKey(c.setting), c.key);
        EXPECT_EQ(protocol::formOf(c.setting), c.form) << c.question;
        // A question of ten characters: the CR is not counted.
        EXPECT_EQ(protocol::pacingFor(protocol::queryLine(c.setting).size()), 250u);
    }
    EXPECT_EQ(protocol::settingNumbered(0), std::nullopt);
    EXPECT_EQ(protocol::settingNumbered(6), std::nullopt);
}

TEST(DeviceProtocol, AQueryIsTheReadyCommandThenTheFiveQuestions) {
    EXPECT_EQ(protocol::queryLines(),
              (std::vector<std::string>{"U2XK1DRI=1", "U2XK1NWP1?", "U2XK1NWP2?", "U2XK1NWP3?",
                                        "U2XK1NWP4?", "U2XK1NWP5?"}));
    EXPECT_EQ(protocol::kReadyAnswer, "U2XK1DR=1");
    EXPECT_EQ(protocol::kCommandEnd, '\r');
    EXPECT_EQ(protocol::kAnswerEnd, "\r\n");
    EXPECT_EQ(protocol::kPauseBeforeQueryMs, 500u);
    EXPECT_EQ(protocol::pacingFor(std::string("U2XK1NWP1=192,168,0,10").size()), 550u);
    EXPECT_EQ(protocol::pacingFor(0), 0u);
}

TEST(DeviceProtocol, TheDeviceHearsOnlyWholeSettingCommands) {
    struct Case {
        const char* line;
        std::optional<Setting> setting;
        bool query;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"U2XK1NWP1?", Setting::IpAddress, true, ""},
        {"U2XK1NWP5?", Setting::Dhcp, true, ""},
        {"U2XK1NWP4=192,168,0,254", Setting::Gateway, false, "192,168,0,254"},
        {"U2XK1NWP5=", Setting::Dhcp, false, ""},
        {"U2XK1NWP2==a", Setting::MacAddress, false, "=a"},
        {"U2XK1NWP1?x", std::nullopt, false, ""},
        {"U2XK1NWP0?", std::nullopt, false, ""},
        {"U2XK1NWP6?", std::nullopt, false, ""},
        {"U2XK1NWP1", std::nullopt, false, ""},
        {"U2XK1NWP1!", std::nullopt, false, ""},
        {"u2xk1nwp1?", std::nullopt, false, ""},
        {" U2XK1NWP1?", std::nullopt, false, ""},
        {"U2XK1DRI=1", std::nullopt, false, ""},
        {"", std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        const std::optional<protocol::Command> heard = protocol::parseCommand(c.line);
        ASSERT_EQ(heard.has_value(), c.setting.has_value()) << c.line;
        if (heard) {
            EXPECT_EQ(heard->setting, *c.setting) << c.line;
            EXPECT_EQ(heard->query, c.query) << c.line;
            EXPECT_EQ(heard->value, c.value) << c.line;
        }
    }
}

TEST(DeviceProtocol, DhcpTakesOnlyItsTwoValues) {
    EXPECT_TRUE(protocol::isDhcpValue("1"));
    EXPECT_TRUE(protocol::isDhcpValue("0"));
    for (const char* value : {"", "2", "01", "1 ", "on"}) {
        EXPECT_FALSE(protocol::isDhcpValue(value)) << value;
    }
}

} // namespace
