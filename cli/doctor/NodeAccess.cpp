#include "cli/doctor/NodeAccess.h"

#include "tray/ExitCodes.h"

#include <sys/stat.h>

namespace cli::doctor {

namespace {

// The layout of the attribute: a 4-byte version, then 8-byte entries of
// tag, permissions and id, all little-endian.
constexpr uint32_t kAclVersion = 2;
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntrySize = 8;
// Linux allows far fewer; a bound keeps a corrupt attribute harmless.
constexpr std::size_t kMaxAclEntries = 1024;

// Runs from the last byte to the first, so the first byte ends up lowest: E8 03 00 00 gives 0x3E8,
// which is 1000. Callers pass two or four bytes; from a longer span only the first four bytes
// would survive the shifts.
uint32_t little(std::span<const uint8_t> bytes) {
    uint32_t value = 0;
    // The test comes before the decrement, so the unsigned index takes the values size-1 down to 0
    // and an empty span gives 0.
    for (std::size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Looks at the low three bits only, so 6 gives "rw-" and higher bits do not show. The first
// character is wrapped in a QString to make each + a string concatenation.
QString permissionText(uint16_t permissions) {
    return QString(QLatin1Char(permissions & 4 ? 'r' : '-')) +
           QLatin1Char(permissions & 2 ? 'w' : '-') + QLatin1Char(permissions & 1 ? 'x' : '-');
}

// Shared by three of the fix texts below, so that they all name the same commands.
const char* const kReload = "sudo udevadm control --reload-rules && sudo udevadm trigger "
                            "--subsystem-match=hidraw, then unplug the bridge and plug it in again";

QString installFix() {
    return QStringLiteral("install the udev rule: sudo apt install ./ondaro_*.deb, or sudo "
                          "install -m 644 res/%1 /etc/udev/rules.d/ from the sources; then %2")
        .arg(QLatin1String(kRuleFile), QLatin1String(kReload));
}

} // namespace

std::optional<std::vector<AclEntry>> parseAclAttribute(std::span<const uint8_t> bytes) {
    // The length test has to come first: the sizes are unsigned, so three bytes minus the header
    // would wrap to a huge number, and first() needs four bytes to be there. A valid length is 4 +
    // 8n, so 28 bytes hold three entries. The header alone is valid too and gives an empty list,
    // not nullopt.
    if (bytes.size() < kAclHeader || (bytes.size() - kAclHeader) % kAclEntrySize != 0 ||
        (bytes.size() - kAclHeader) / kAclEntrySize > kMaxAclEntries ||
        little(bytes.first(kAclHeader)) != kAclVersion) {
        return std::nullopt;
    }
    std::vector<AclEntry> entries;
    // The length is known to be a whole number of entries, so no subspan can run past the end. The
    // bytes 02 00 06 00 E8 03 00 00 become tag 2, permissions 6, id 1000.
    for (std::size_t at = kAclHeader; at < bytes.size(); at += kAclEntrySize) {
        const auto entry = bytes.subspan(at, kAclEntrySize);
        entries.push_back({static_cast<uint16_t>(little(entry.first(2))),
                           static_cast<uint16_t>(little(entry.subspan(2, 2))),
                           little(entry.subspan(4, 4))});
    }
    return entries;
}

QString aclText(const std::vector<AclEntry>& entries) {
    QStringList parts;
    // Only the named user and group entries print their id; for the others `who` stays empty,
    // which leaves the two colons side by side.
    for (const AclEntry& e : entries) {
        QString kind;
        QString who;
        switch (e.tag) {
        case AclEntry::UserObj:
            kind = QStringLiteral("user");
            break;
        case AclEntry::User:
            kind = QStringLiteral("user");
            who = QString::number(e.id);
            break;
        case AclEntry::GroupObj:
            kind = QStringLiteral("group");
            break;
        case AclEntry::Group:
            kind = QStringLiteral("group");
            who = QString::number(e.id);
            break;
        case AclEntry::Mask:
            kind = QStringLiteral("mask");
            break;
        case AclEntry::Other:
            kind = QStringLiteral("other");
            break;
        // The tag is a plain number from the attribute and may be none of the enum's values. It is
        // shown in decimal, so tag 0x40 with permissions 4 reads "tag64::r--".
        default:
            kind = QStringLiteral("tag%1").arg(e.tag);
            break;
        }
        parts.append(kind + QLatin1Char(':') + who + QLatin1Char(':') +
                     permissionText(e.permissions));
    }
    return parts.join(QLatin1Char(','));
}

QString modeText(uint32_t mode) {
    // A regular file, or a mode without type bits such as 0, falls through to the dash.
    const char type = S_ISCHR(mode)    ? 'c'
                      : S_ISBLK(mode)  ? 'b'
                      : S_ISDIR(mode)  ? 'd'
                      : S_ISLNK(mode)  ? 'l'
                      : S_ISFIFO(mode) ? 'p'
                      : S_ISSOCK(mode) ? 's'
                                       : '-';
    // Each group of three bits is shifted down and masked: for 0660 the groups are 6, 6 and 0,
    // giving "rw-rw----" after the type letter. Set-id and sticky bits are not shown.
    return QLatin1Char(type) + permissionText((mode >> 6) & 7) + permissionText((mode >> 3) & 7) +
           permissionText(mode & 7);
}

std::vector<Check> accessChecks(const NodeFacts& node, const AccessContext& context) {
    std::vector<Check> checks;
    if (node.emulated) {
        checks.push_back(ok(QStringLiteral("access"),
                            QStringLiteral("%1 is an emulated bridge: no device node, no udev "
                                           "rule and no seat are involved")
                                .arg(node.node)));
        return checks;
    }
    const QString who = QStringLiteral("this user (uid %1)").arg(context.euid);
    if (!node.exists) {
        checks.push_back(fail(
            QStringLiteral("access"), tray::kExitNoBridge,
            QStringLiteral("the kernel lists the bridge, but %1 does not exist").arg(node.node),
            QStringLiteral("udev did not make the node: check that "
                           "systemd-udevd runs, then %1")
                .arg(QLatin1String(kReload))));
        return checks;
    }
    const QString owned = QStringLiteral("%1 %2 %3:%4")
                              .arg(node.node, modeText(node.mode),
                                   node.owner.isEmpty() ? QString::number(node.uid) : node.owner,
                                   node.group.isEmpty() ? QString::number(node.gid) : node.group);
    const QString acl = node.acl.empty() ? QStringLiteral("no ACL")
                                         : QStringLiteral("ACL %1").arg(aclText(node.acl));
    const QJsonObject details{{QStringLiteral("node"), node.node},
                              {QStringLiteral("mode"), modeText(node.mode)},
                              {QStringLiteral("uid"), static_cast<qint64>(node.uid)},
                              {QStringLiteral("gid"), static_cast<qint64>(node.gid)},
                              {QStringLiteral("acl"), aclText(node.acl)},
                              {QStringLiteral("euid"), static_cast<qint64>(context.euid)}};
    const bool ruleInstalled = !context.rules.isEmpty();
    const bool onSeat = context.seat.known && !context.seat.seat.isEmpty();
    const bool root = context.euid == 0;

    if (node.readWrite) {
        checks.push_back(ok(QStringLiteral("access"),
                            QStringLiteral("%1, %2; %3 may read and write it")
                                .arg(owned, acl, root ? QStringLiteral("root") : who),
                            details));
    } else {
        QString fix;
        if (!ruleInstalled) {
            fix = installFix();
        } else if (!onSeat) {
            fix = QStringLiteral("the rule grants access to the user at the machine's own seat "
                                 "only, and this session is on none (a remote login?): run it "
                                 "from the desktop at the machine, or with sudo");
        } else {
            fix = QStringLiteral("the rule did not act on this node: %1; a bridge whose USB ids "
                                 "were changed needs its own line in the rule")
                      .arg(QLatin1String(kReload));
        }
        checks.push_back(fail(QStringLiteral("access"), tray::kExitNoPermission,
                              QStringLiteral("%1, %2; %3 may not open it").arg(owned, acl, who),
                              fix, details));
    }

    const QJsonObject ruleDetails{{QStringLiteral("files"), context.rules.join(QLatin1Char(' '))},
                                  {QStringLiteral("namesBridge"), context.ruleNamesBridge}};
    if (ruleInstalled && context.ruleNamesBridge) {
        checks.push_back(
            ok(QStringLiteral("udev-rule"),
               QStringLiteral("installed: %1").arg(context.rules.join(QStringLiteral(", "))),
               ruleDetails));
    } else if (ruleInstalled) {
        checks.push_back(warn(QStringLiteral("udev-rule"),
                              QStringLiteral("installed (%1), but it does not name this "
                                             "bridge's product id")
                                  .arg(context.rules.join(QStringLiteral(", "))),
                              QStringLiteral("add a line for the bridge's USB ids to the rule"),
                              ruleDetails));
    } else if (node.readWrite) {
        checks.push_back(ok(QStringLiteral("udev-rule"),
                            QStringLiteral("not installed, not needed while %1 may open the node")
                                .arg(root ? QStringLiteral("root") : who),
                            ruleDetails));
    } else {
        checks.push_back(warn(QStringLiteral("udev-rule"), QStringLiteral("not installed"),
                              installFix(), ruleDetails));
    }

    const QJsonObject seatDetails{{QStringLiteral("known"), context.seat.known},
                                  {QStringLiteral("session"), context.seat.session},
                                  {QStringLiteral("seat"), context.seat.seat},
                                  {QStringLiteral("active"), context.seat.active}};
    if (onSeat && context.seat.active) {
        checks.push_back(ok(
            QStringLiteral("seat"),
            QStringLiteral("session %1 on %2, active").arg(context.seat.session, context.seat.seat),
            seatDetails));
    } else if (node.readWrite) {
        checks.push_back(ok(QStringLiteral("seat"),
                            QStringLiteral("%1; not needed while %2 may open the node")
                                .arg(onSeat ? QStringLiteral("session %1 on %2, not active")
                                                  .arg(context.seat.session, context.seat.seat)
                                            : QStringLiteral("no session on a seat"),
                                     root ? QStringLiteral("root") : who),
                            seatDetails));
    } else if (onSeat) {
        checks.push_back(warn(QStringLiteral("seat"),
                              QStringLiteral("session %1 on %2 is not the active one")
                                  .arg(context.seat.session, context.seat.seat),
                              QStringLiteral("switch to this session, so that uaccess gives it "
                                             "the bridge"),
                              seatDetails));
    } else {
        checks.push_back(
            warn(QStringLiteral("seat"),
                 context.seat.known
                     ? QStringLiteral("session %1 is on no seat").arg(context.seat.session)
                     : QStringLiteral("no login session on a seat is known"),
                 QStringLiteral("uaccess grants the bridge to the user at the "
                                "machine's own seat only: log in there, or use sudo"),
                 seatDetails));
    }
    return checks;
}

} // namespace cli::doctor
