// The devices a caller can name, and the opening of one: the calling
// thread's listing that device indices refer to, the strings a listed device
// reports, and the sequence that makes a listed device an open bridge. The C
// API in HidUart.cpp is glue over these.
#pragma once

#include "bridge/HidTransport.h"
#include "bridge/HidUart.h"
#include "bridge/OpenBridge.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge::detail {

// The latest listing of the calling thread. Indices name entries of the
// listing that the same thread made, so that a listing on another thread
// (a parallel batch, a hot-plug refresh) never changes what an index means.
struct Listing {
    // The transport selection the listing was made under.
    uint64_t selection = 0;
    std::vector<HidDeviceInfo> devices;

    std::optional<HidDeviceInfo> at(uint32_t index, uint16_t vid, uint16_t pid) const {
        for (const HidDeviceInfo& info : devices) {
            if ((vid == 0 || info.vendorId == vid) && (pid == 0 || info.productId == pid)) {
                if (index == 0) {
                    return info;
                }
                --index;
            }
        }
        return std::nullopt;
    }
};

extern thread_local Listing t_listing;

std::vector<HidDeviceInfo> uniqueByPath(std::vector<HidDeviceInfo> devices);

std::optional<std::string> deviceString(const HidDeviceInfo& info, uint32_t kind);

// The caller's buffer is HID_UART_DEVICE_STRLEN bytes whatever the device
// reports.
HID_UART_STATUS copyString(const HidDeviceInfo& info, uint32_t kind, char* out);

HID_UART_STATUS openStatus(OpenError error);

// Opens the listed device on `transport` and makes it an open bridge with
// its UART enabled and its reader running; `bridge` holds it on success.
HID_UART_STATUS openListed(HidTransport& transport, const HidDeviceInfo& info,
                           std::shared_ptr<OpenBridge>& bridge);

} // namespace bridge::detail
