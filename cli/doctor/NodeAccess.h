// Who may open a hidraw node, and why not: its owner, mode and access ACL,
// the udev rule and the login seat that grant the user at the seat access.
// Pure code: the facts are gathered elsewhere, the verdicts are values.
#pragma once

#include "cli/doctor/DoctorReport.h"
#include "tray/Remedies.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cli::doctor {

// One entry of a POSIX access ACL, as the kernel stores it in the
// "system.posix_acl_access" attribute.
struct AclEntry {
    enum Tag : uint16_t {
        UserObj = 0x01,
        User = 0x02,
        GroupObj = 0x04,
        Group = 0x08,
        Mask = 0x10,
        Other = 0x20
    };
    uint16_t tag = 0;
    uint16_t permissions = 0;
    uint32_t id = 0;
    friend bool operator==(const AclEntry&, const AclEntry&) = default;
};

// nullopt when the bytes are no ACL attribute of the version Linux writes.
std::optional<std::vector<AclEntry>> parseAclAttribute(std::span<const uint8_t> bytes);
// "user:1000:rw-,mask::rw-", as getfacl's short form with numeric ids.
QString aclText(const std::vector<AclEntry>& entries);
// "crw-rw----" of a st_mode.
QString modeText(uint32_t mode);

struct NodeFacts {
    QString node;
    // An emulated bridge has no node to look at.
    bool emulated = false;
    bool exists = false;
    uint32_t mode = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    QString owner;
    QString group;
    // Only the entries beyond owner, group and other; empty when none.
    std::vector<AclEntry> acl;
    // This process may open it for reading and writing.
    bool readWrite = false;
};

struct SeatFacts {
    // False when no login manager's record of the session could be read.
    bool known = false;
    QString session;
    QString seat;
    bool active = false;
};

struct AccessContext {
    uint32_t euid = 0;
    // The rule files found, by path.
    QStringList rules;
    // Whether one of them names this bridge's product id.
    bool ruleNamesBridge = false;
    SeatFacts seat;
};

inline constexpr const char* kRuleFile = tray::kUdevRuleFile;

// The checks "access", "udev-rule" and "seat" of one node.
std::vector<Check> accessChecks(const NodeFacts& node, const AccessContext& context);

} // namespace cli::doctor
