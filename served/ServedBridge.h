// A bridge as the control channel drives it, whichever front end makes it
// a device for the kernel (uhid, or USB through FunctionFS).
#pragma once

#include "served/ServedChip.h"
#include "served/SetupError.h"

#include <optional>
#include <string>

namespace served {

class ServedBridge {
public:
    explicit ServedBridge(std::shared_ptr<sim::EmulatedBridge> chip) : m_chip(std::move(chip)) {}
    virtual ~ServedBridge() = default;
    ServedBridge(const ServedBridge&) = delete;
    ServedBridge& operator=(const ServedBridge&) = delete;

    // Makes the device; false with the reason when the kernel refuses.
    virtual bool plug(SetupError* error) = 0;
    // Removes the device and powers the chip down, as pulling the cable
    // does.
    virtual void unplug() = 0;
    virtual bool plugged() const = 0;
    // The hidraw node, once the kernel has made it (waits up to
    // `timeoutMs`); nullopt also where the host is another machine.
    virtual std::optional<std::string> waitForNode(int timeoutMs) const = 0;

    ServedChip& chip() { return m_chip; }
    const std::string& serialNumber() const { return m_chip.serialNumber(); }

private:
    ServedChip m_chip;
};

} // namespace served
