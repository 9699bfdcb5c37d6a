// One USB gadget made through configfs with a FunctionFS function: the
// device half of a USB device controller, served from this process. The
// gadget's directories, the FunctionFS mount and its endpoint files live
// exactly as long as this object.
#pragma once

#include "served/SetupError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace usb {

inline constexpr const char* kConfigFsRoot = "/sys/kernel/config";
inline constexpr const char* kGadgetRoot = "/sys/kernel/config/usb_gadget";
inline constexpr const char* kControllerRoot = "/sys/class/udc";
inline constexpr const char* kMountRoot = "/run/tamsel-uhid";

struct GadgetSetup {
    // Unique on the machine: the configfs directory and FunctionFS instance.
    std::string name;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string manufacturer;
    std::string product;
    // UTF-8 here; the kernel sends it as UTF-16LE on the bus.
    std::string serialNumber;
    std::vector<uint8_t> descriptors;
    std::vector<uint8_t> strings;
};

// The device controllers no gadget is bound to, in name order; on failure
// empty with the reason, naming the module to load.
std::vector<std::string> freeControllers(std::size_t wanted, served::SetupError* error);

class Gadget {
public:
    static std::unique_ptr<Gadget> create(const GadgetSetup& setup, served::SetupError* error);
    ~Gadget();
    Gadget(const Gadget&) = delete;
    Gadget& operator=(const Gadget&) = delete;

    // Connects the gadget to the controller: the host enumerates it.
    bool bind(const std::string& controller, served::SetupError* error);
    // Disconnects it: the host sees the device go.
    void unbind();

    int ep0() const { return m_ep0; }
    int inEndpoint() const { return m_in; }
    int outEndpoint() const { return m_out; }

private:
    Gadget() = default;
    bool writeAttribute(const std::string& relative, const std::string& value,
                        served::SetupError* error);
    bool makeDirectory(const std::string& path, served::SetupError* error,
                       const std::string& missingModule);

    std::string m_dir;
    std::string m_mount;
    std::string m_link;
    // Made by us, removed in reverse order.
    std::vector<std::string> m_made;
    bool m_mounted = false;
    bool m_bound = false;
    int m_ep0 = -1;
    int m_in = -1;
    int m_out = -1;
};

} // namespace usb
