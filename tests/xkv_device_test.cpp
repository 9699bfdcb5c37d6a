// The emulated XKV device on its own: what it answers to each line.
#include "sim/Bench.h"
#include "sim/XkvDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passes the bytes to the device as a single chunk and returns, as text, what it answered to that
// chunk. A line without its "\r" therefore gives an empty string, and its answer comes from a
// later call.
std::string send(sim::XkvDevice& device, const std::string& bytes,
                 const bridge::report::UartConfig& config = sim::XkvDevice::kLineSettings) {
    const std::vector<uint8_t> answer = device.receive(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), config);
    return {answer.begin(), answer.end()};
}

class XkvDeviceTest : public ::testing::Test {
protected:
    sim::XkvDevice m_device{sim::Bench::defaultNetworkSettings(0)};
};

TEST_F(XkvDeviceTest, AnswersEachCommandLine) {
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"U2XK1DRI=1\r", "U2XK1DR=1\r\n"},
        {"U2XK1NWP1?\r", "U2XK1NWP1=192,168,0,10\r\n"},
        {"U2XK1NWP2?\r", "U2XK1NWP2=00:1a:2b:3c:4d:5e\r\n"},
        {"U2XK1NWP3?\r", "U2XK1NWP3=255,255,255,0\r\n"},
        {"U2XK1NWP4?\r", "U2XK1NWP4=192,168,0,1\r\n"},
        {"U2XK1NWP5?\r", "U2XK1NWP5=0\r\n"},
        {"U2XK1NWP1=10,1,2,3\r", "U2XK1NWP1=10,1,2,3\r\n"},
        {"U2XK1NWP5=1\r", "U2XK1NWP5=1\r\n"},
        {"U2XK1NWP5=2\r", "U2XK1NWP5=1\r\n"}, // DHCP is only 0 or 1
        {"U2XK1NWP5=\r", "U2XK1NWP5=1\r\n"},
        {"\nU2XK1N\nWP3?\r\n", "U2XK1NWP3=255,255,255,0\r\n"}, // line feeds ignored
        {"U2XK1NWP1?\rU2XK1NWP5?\r", "U2XK1NWP1=10,1,2,3\r\nU2XK1NWP5=1\r\n"},
        {"U2XK1NWP6?\r", ""},
        {"U2XK1NWP1?x\r", ""},
        {"u2xk1nwp1?\r", ""},
        {"U2XK1DRI=1 \r", ""},
        {"\r", ""},
        {"U2XK1NWP1?", ""}, // no line end yet
    };
    for (const auto& c : cases) {
        EXPECT_EQ(send(m_device, c.line), c.answer) << c.line;
    }
    EXPECT_EQ(send(m_device, "\r"), "U2XK1NWP1=10,1,2,3\r\n") << "line split across chunks";
}

TEST_F(XkvDeviceTest, DropsALineLongerThanItsBuffer) {
    EXPECT_EQ(
        send(m_device, "U2XK1NWP1=" + std::string(sim::XkvDevice::kMaxLineLength, '9') + "\r"), "");
    EXPECT_EQ(m_device.settings(), sim::Bench::defaultNetworkSettings(0));
    EXPECT_EQ(send(m_device, "U2XK1NWP5?\r"), "U2XK1NWP5=0\r\n");
}

TEST_F(XkvDeviceTest, HearsOnlyGarbageAtOtherLineSettings) {
    bridge::report::UartConfig slow = sim::XkvDevice::kLineSettings;
    slow.baudRate = 9600;
    EXPECT_EQ(send(m_device, "U2XK1NWP1?\r", slow), "");
    // The garbage also spoils the line in progress.
    EXPECT_EQ(send(m_device, "U2XK1NWP1"), "");
    EXPECT_EQ(send(m_device, "?", slow), "");
    EXPECT_EQ(send(m_device, "\r"), "");
    EXPECT_EQ(send(m_device, "U2XK1NWP1?\r"), "U2XK1NWP1=192,168,0,10\r\n");
}

TEST_F(XkvDeviceTest, TellsOfChangedSettingsOnly) {
    std::vector<sim::XkvDevice::Setting> changed;
    m_device.setChangeListener([&](sim::XkvDevice::Setting s) { changed.push_back(s); });
    send(m_device, "U2XK1NWP4=192,168,0,254\r");
    send(m_device, "U2XK1NWP4=192,168,0,254\r");
    send(m_device, "U2XK1NWP5=7\r");
    send(m_device, "U2XK1NWP5=1\r");
    EXPECT_EQ(changed, (std::vector{sim::XkvDevice::Gateway, sim::XkvDevice::Dhcp}));
    EXPECT_EQ(m_device.setting(sim::XkvDevice::Gateway), "192,168,0,254");
}

TEST_F(XkvDeviceTest, FaultsSilenceItOrCutOneAnswerShort) {
    m_device.faults().silent = true;
    EXPECT_EQ(send(m_device, "U2XK1NWP1?\rU2XK1NWP1=10,1,2,3\r"), "");
    EXPECT_EQ(m_device.settings(), sim::Bench::defaultNetworkSettings(0))
        << "a hung device takes no setting either";
    m_device.faults().silent = false;

    m_device.faults().cutNextAnswer = true;
    // Sets are not cut; the first question after them is, and only that one.
    EXPECT_EQ(send(m_device, "U2XK1NWP4=192,168,0,254\r"), "U2XK1NWP4=192,168,0,254\r\n");
    EXPECT_EQ(send(m_device, "U2XK1NWP1?\rU2XK1NWP3?\r"),
              "U2XK1NWP1=192,16\r\nU2XK1NWP3=255,255,255,0\r\n");
    EXPECT_EQ(send(m_device, "U2XK1NWP1?\r"), "U2XK1NWP1=192,168,0,10\r\n");
}

} // namespace
