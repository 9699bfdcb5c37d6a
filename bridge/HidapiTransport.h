// Real bridges through hidapi's hidraw back end.
#pragma once

#include "bridge/HidTransport.h"

namespace bridge {

class HidapiTransport final : public HidTransport {
public:
    // Initialises hidapi once per process; later instances share it.
    HidapiTransport();

    std::vector<HidDeviceInfo> enumerate() override;
    OpenResult open(const std::string& path) override;
    HidLayerVersion version() const override;
};

} // namespace bridge
