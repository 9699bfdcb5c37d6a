// Whether an address, a mask and a gateway fit together.
#include "QtPrinters.h"
#include "core/SubnetCheck.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// A null text stands for a field that has no value and becomes an empty optional, so a row can
// leave a field out.
std::optional<core::Octets> Address(const char* text) {
    return text ? core::parseAddress(QString::fromLatin1(text)) : std::nullopt;
}

TEST(SubnetCheck, NamesEachProblemWithItsFieldAndValue) {
    struct Case {
        const char *ip, *mask, *gateway;
        // "field value reason" per problem, joined by " | ".
        QString problems;
    };
    const std::vector<Case> cases = {
        {"192.168.1.10", "255.255.255.0", "192.168.1.1", ""},
        {"10.0.0.20", "255.0.0.0", "10.200.3.1", ""},
        {"10,0,0,20", "255,0,0,0", "10,0,0,1", ""},
        {nullptr, "255.255.255.0", nullptr, ""},
        {"192.168.1.10", nullptr, "8.8.8.8", ""},
        {"192.168.1.10", "255.255.255.255", nullptr, ""},
        {"192.168.1.0", "255.255.255.254", nullptr, ""},
        {"192.168.1.1", "255.255.255.254", nullptr, ""},
        {"192.168.1.10", "255.255.255.0", "0.0.0.0", ""},
        {"1.2.3.4", "0.0.0.0", "200.1.1.1", ""},
        {"192.168.1.10", "255.0.255.0", "192.168.1.1",
         "mask 255.0.255.0 is not a contiguous run of ones, as a subnet mask must be (such as "
         "255.255.255.0)"},
        {nullptr, "0.255.255.255", nullptr,
         "mask 0.255.255.255 is not a contiguous run of ones, as a subnet mask must be (such as "
         "255.255.255.0)"},
        {nullptr, "255.255.255.253", nullptr,
         "mask 255.255.255.253 is not a contiguous run of ones, as a subnet mask must be (such as "
         "255.255.255.0)"},
        {"192.168.1.10", "255.255.255.0", "192.168.2.1",
         "gateway 192.168.2.1 is outside the subnet 192.168.1.0/24 of the IP address and mask"},
        {"192.168.1.0", "255.255.255.0", "192.168.1.1",
         "ip 192.168.1.0 is the network address of the subnet 192.168.1.0/24, which no device "
         "may have"},
        {"10.0.3.255", "255.255.252.0", "10.9.9.9",
         "ip 10.0.3.255 is the broadcast address of the subnet 10.0.0.0/22, which no device may "
         "have | gateway 10.9.9.9 is outside the subnet 10.0.0.0/22 of the IP address and mask"},
        {"192.168.1.2", "255.255.255.252", "192.168.1.4",
         "gateway 192.168.1.4 is outside the subnet 192.168.1.0/30 of the IP address and mask"},
    };
    // Indexed by the numeric value of the problem's field, so the order must follow that enum, and
    // a new field needs a name here before it is used as an index.
    const char* const names[] = {"ip", "mask", "gateway"};
    for (const Case& c : cases) {
        QStringList shown;
        for (const core::SubnetProblem& p :
             core::subnetProblems(Address(c.ip), Address(c.mask), Address(c.gateway))) {
            shown.append(
                QStringLiteral("%1 %2 %3")
                    .arg(QLatin1String(names[static_cast<int>(p.field)]), p.value, p.reason));
        }
        // The joined text also fixes the order of the problems, ip before gateway. No problem
        // gives an empty list, which joins to "". The "-" keeps a null pointer out of the stream.
        EXPECT_EQ(shown.join(" | "), c.problems)
            << (c.ip ? c.ip : "-") << " " << (c.mask ? c.mask : "-") << " "
            << (c.gateway ? c.gateway : "-");
    }
}

TEST(SubnetCheck, PrefixLengthCountsTheOnesOfAContiguousMask) {
    struct Case {
        const char* mask;
        std::optional<int> prefix;
    };
    const std::vector<Case> cases = {{"0.0.0.0", 0},        {"128.0.0.0", 1},
                                     {"255.255.255.0", 24}, {"255.255.255.255", 32},
                                     {"255.255.0.255", {}}, {"254.255.255.0", {}},
                                     {"0.0.0.1", {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(core::prefixLength(*Address(c.mask)), c.prefix) << c.mask;
    }
}

} // namespace
