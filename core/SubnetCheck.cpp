/*
 * Checks an IPv4 address, mask and gateway against each other in 32-bit arithmetic. toBits puts
 * the first octet on top, so the leading ones of a mask are the high bits of the integer.
 * subnetProblems goes in order of dependence: without a usable mask or an address there is no
 * subnet to compare with, and it returns early. After that, the address and the gateway are judged
 * independently, so one call can report both.
 */
#include "core/SubnetCheck.h"

namespace core {

namespace {
// Point-to-point subnets (RFC 3021) and single hosts use every address.
constexpr int kLongestPrefixWithBroadcast = 30;

QString subnetText(uint32_t network, int prefix) {
    const Octets octets = {
        static_cast<int>(network >> 24), static_cast<int>((network >> 16) & 0xFF),
        static_cast<int>((network >> 8) & 0xFF), static_cast<int>(network & 0xFF)};
    return QStringLiteral("%1/%2").arg(dotted(octets)).arg(prefix);
}
} // namespace

uint32_t toBits(const Octets& address) {
    uint32_t bits = 0;
    for (const int octet : address) {
        bits = (bits << 8) | static_cast<uint32_t>(octet & 0xFF);
    }
    return bits;
}

QString dotted(const Octets& address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address[0])
        .arg(address[1])
        .arg(address[2])
        .arg(address[3]);
}

std::optional<int> prefixLength(const Octets& mask) {
    const uint32_t bits = toBits(mask);
    // Ones then zeros: the inverted mask plus one is a power of two.
    const uint32_t hostBits = ~bits;
    if ((hostBits & (hostBits + 1)) != 0) {
        return std::nullopt;
    }
    int prefix = 0;
    // Each shift brings in a zero from below, so even a mask of all ones ends the loop, after 32
    // rounds.
    for (uint32_t b = bits; b & 0x80000000u; b <<= 1) {
        ++prefix;
    }
    return prefix;
}

std::vector<SubnetProblem> subnetProblems(const std::optional<Octets>& ip,
                                          const std::optional<Octets>& mask,
                                          const std::optional<Octets>& gateway) {
    std::vector<SubnetProblem> problems;
    if (!mask) {
        return problems;
    }
    const std::optional<int> prefix = prefixLength(*mask);
    if (!prefix) {
        problems.push_back({AddressField::Mask, dotted(*mask),
                            QStringLiteral("is not a contiguous run of ones, as a subnet mask "
                                           "must be (such as 255.255.255.0)")});
        return problems;
    }
    if (!ip) {
        return problems;
    }
    const uint32_t maskBits = toBits(*mask);
    const uint32_t ipBits = toBits(*ip);
    const uint32_t network = ipBits & maskBits;
    const QString subnet = subnetText(network, *prefix);
    // In a 31-bit subnet one address equals the network and the other the broadcast value, so
    // without this test both would be reported.
    if (*prefix <= kLongestPrefixWithBroadcast) {
        if (ipBits == network) {
            problems.push_back({AddressField::Ip, dotted(*ip),
                                QStringLiteral("is the network address of the subnet %1, "
                                               "which no device may have")
                                    .arg(subnet)});
        } else if (ipBits == (network | ~maskBits)) {
            problems.push_back({AddressField::Ip, dotted(*ip),
                                QStringLiteral("is the broadcast address of the subnet %1, "
                                               "which no device may have")
                                    .arg(subnet)});
        }
    }
    if (gateway && toBits(*gateway) != 0 && (toBits(*gateway) & maskBits) != network) {
        problems.push_back(
            {AddressField::Gateway, dotted(*gateway),
             QStringLiteral("is outside the subnet %1 of the IP address and mask").arg(subnet)});
    }
    return problems;
}

} // namespace core
