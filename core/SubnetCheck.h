// Whether an IP address, subnet mask and gateway make sense together. A
// device takes any of them and may drop off the network when they do not,
// so they are checked before anything is sent.
#pragma once

#include "core/AddressCheck.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace core {

enum class AddressField { Ip, Mask, Gateway };

struct SubnetProblem {
    AddressField field;
    // The value at fault, with dots.
    QString value;
    // What is wrong, as the end of a sentence whose subject is the value:
    // "is outside the subnet 10.0.0.0/8 of the IP address and mask".
    QString reason;
};

uint32_t toBits(const Octets& address);
QString dotted(const Octets& address);

// The number of leading ones, or nothing when ones and zeros are mixed.
std::optional<int> prefixLength(const Octets& mask);

// Checks what is given, each part only when what it needs is there: a mask
// that is a contiguous run of ones; with IP and mask, an IP that is neither
// the subnet's network nor its broadcast address (subnets of 31 and 32 bits
// have neither); with all three, a gateway inside the subnet. A gateway of
// 0.0.0.0 means none and is never outside.
std::vector<SubnetProblem> subnetProblems(const std::optional<Octets>& ip,
                                          const std::optional<Octets>& mask,
                                          const std::optional<Octets>& gateway);

} // namespace core
