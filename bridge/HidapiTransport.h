// Real bridges through hidapi's hidraw back end.
#pragma once

#include "bridge/HidTransport.h"

#include <string>

namespace bridge {

class HidapiTransport final : public HidTransport {
public:
    static constexpr const char* kSysfsHidraw = "/sys/class/hidraw";

    // Initialises hidapi once per process; later instances share it.
    // `sysfsRoot` is where the kernel describes the hidraw nodes: each node
    // name has a folder with its "dev" numbers and its device's report
    // descriptor. Tests point it at a folder of their own.
    explicit HidapiTransport(std::string sysfsRoot = kSysfsHidraw);

    std::vector<HidDeviceInfo> enumerate() override;
    OpenResult open(const std::string& path) override;
    HidLayerVersion version() const override;

    // True when `path` is a character device that the kernel lists as a
    // hidraw node. hidapi 0.13.1 crashes when asked to open anything else.
    bool isHidrawNode(const std::string& path) const;

private:
    std::string m_sysfsRoot;
};

} // namespace bridge
