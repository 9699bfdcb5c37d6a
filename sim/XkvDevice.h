// An emulated XKV device on the far end of a bridge's UART. It answers the
// command lines of the configuration protocol and keeps five network
// settings.
#pragma once

#include "protocol/DeviceProtocol.h"
#include "sim/EmulatedBridge.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace sim {

// Texts as the device keeps and reports them, each in its setting's form
// (protocol::formOf); the MAC address in lower-case hex.
struct NetworkSettings {
    std::string ipAddress;
    std::string macAddress;
    std::string subnetMask;
    std::string gateway;
    std::string dhcp;

    friend bool operator==(const NetworkSettings&, const NetworkSettings&) = default;
};

// Set by a test while bridges carry the device's bytes on other threads.
struct DeviceFaults {
    // The device hangs: it takes no command and answers nothing, as when its
    // firmware stops or its power drops.
    std::atomic<bool> silent = false;
    // The next answer to a question loses the second half of its value on
    // the way, line end kept, as when bytes are lost on the line.
    std::atomic<bool> cutNextAnswer = false;
};

class XkvDevice final : public UartPeer {
public:
    // The device keeps the protocol's settings.
    using Setting = protocol::Setting;
    using enum protocol::Setting;
    static constexpr int kSettingCount = static_cast<int>(protocol::kSettings.size());

    // The only line settings at which the device understands what it hears.
    static constexpr bridge::report::UartConfig kLineSettings{
        115200, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT,
        HID_UART_NO_FLOW_CONTROL};
    // A longer line is dropped whole.
    static constexpr std::size_t kMaxLineLength = 256;

    using ChangeListener = std::function<void(Setting)>;

    explicit XkvDevice(NetworkSettings settings);

    const NetworkSettings& settings() const { return m_settings; }
    // Sets all five at once, as a bench would; the listener is not told.
    void setSettings(NetworkSettings settings) { m_settings = std::move(settings); }
    const std::string& setting(Setting which) const;

    DeviceFaults& faults() { return m_faults; }

    // Called after a set command changed a value.
    void setChangeListener(ChangeListener listener) { m_onChange = std::move(listener); }

    std::vector<uint8_t> receive(std::span<const uint8_t> bytes,
                                 const bridge::report::UartConfig& config) override;

private:
    // Null for a value that names no setting.
    template <typename Self> static auto* find(Self& self, Setting which);
    std::string answerTo(std::string_view line);

    NetworkSettings m_settings;
    DeviceFaults m_faults;
    ChangeListener m_onChange;
    std::string m_line;
    bool m_lineTooLong = false;
};

} // namespace sim
