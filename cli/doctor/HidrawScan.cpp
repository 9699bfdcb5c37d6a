/*
 * Lists the attached bridges and gathers what bears on opening them, without opening a hidraw
 * node. scanBridges walks the sysfs folder, keeps the entries whose HID_ID is a bridge's, and adds
 * the node's owner, mode and ACL and the report descriptor. accessContext looks at the other side:
 * the user, the udev rule files and the login session. What cannot be read is left empty or at its
 * default, so one missing file does not stop the scan.
 */
#include "cli/doctor/HidrawScan.h"

#include "bridge/ReportCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace cli::doctor {

namespace {

// sysfs files are small; a bound keeps a strange one from growing a buffer.
constexpr qint64 kMaxTextFile = 64 * 1024;
// The kernel caps a report descriptor at this size.
constexpr qint64 kMaxDescriptor = 4096;
// An ACL of a device node holds a few entries; this is far more.
constexpr std::size_t kMaxAclBytes = 8192;

// A file that cannot be opened and an empty one both give an empty array, so callers cannot tell
// them apart. A file longer than the limit is cut there without notice.
QByteArray readBounded(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.read(limit);
}

// The entry lies in storage that a later getpwuid may overwrite, so the name is copied out at
// once. An id without an account gives an empty name.
QString userName(uint32_t uid) {
    const passwd* entry = getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString groupName(uint32_t gid) {
    const group* entry = getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

std::vector<AclEntry> extraAclEntries(const QByteArray& path) {
    std::vector<uint8_t> bytes(kMaxAclBytes);
    const ssize_t got =
        getxattr(path.constData(), "system.posix_acl_access", bytes.data(), bytes.size());
    // No ACL, a file system without them and one larger than the buffer all end here, as an empty
    // list.
    if (got <= 0) {
        return {};
    }
    bytes.resize(static_cast<std::size_t>(got));
    std::vector<AclEntry> extra;
    // An attribute that does not parse counts as having no entries. Entries with tags other than
    // these three are dropped.
    for (const AclEntry& entry : parseAclAttribute(bytes).value_or(std::vector<AclEntry>{})) {
        if (entry.tag == AclEntry::User || entry.tag == AclEntry::Group ||
            entry.tag == AclEntry::Mask) {
            extra.push_back(entry);
        }
    }
    return extra;
}

NodeFacts nodeFacts(const QString& node) {
    NodeFacts facts;
    facts.node = node;
    const QByteArray path = QFile::encodeName(node);
    struct stat info {};
    // A node that is missing or cannot be looked up returns with just its name filled in and
    // exists left as it was.
    if (stat(path.constData(), &info) != 0) {
        return facts;
    }
    facts.exists = true;
    facts.mode = info.st_mode;
    facts.uid = info.st_uid;
    facts.gid = info.st_gid;
    facts.owner = userName(info.st_uid);
    facts.group = groupName(info.st_gid);
    facts.acl = extraAclEntries(path);
    // AT_EACCESS asks for the effective user and group, which are the ones an open would be judged
    // by; plain access() uses the real ones. Asking this way leaves the device unopened.
    facts.readWrite = faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) == 0;
    return facts;
}

QString sessionOfThisProcess() {
    const QString fromEnvironment = qEnvironmentVariable("XDG_SESSION_ID");
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    // The audit session, which logind numbers its sessions by; unset is -1.
    const QString audit =
        QString::fromLatin1(readBounded(QStringLiteral("/proc/self/sessionid"), 32)).trimmed();
    return audit.isEmpty() || audit == QLatin1String("4294967295") ? QString() : audit;
}

} // namespace

QMap<QString, QString> parseUevent(const QString& text) {
    QMap<QString, QString> values;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Splits at the first equals sign, so A=b=c gives the value b=c. Lines without one, or
        // with nothing before it, are skipped, and a key that comes twice keeps its last value.
        if (equals > 0) {
            values.insert(line.left(equals), line.mid(equals + 1));
        }
    }
    return values;
}

std::optional<HidId> parseHidId(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3) {
        return std::nullopt;
    }
    uint32_t numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const uint32_t value = parts[i].toUInt(&ok, 16);
        // The fields are up to eight hex digits wide, but the ids have 16 bits: 000010C4 passes as
        // 0x10C4, while 00012345 is refused, since the cast below would cut it to 0x2345.
        if (!ok || value > 0xFFFF || parts[i].isEmpty() || parts[i].size() > 8) {
            return std::nullopt;
        }
        numbers[i] = value;
    }
    return HidId{static_cast<uint16_t>(numbers[0]), static_cast<uint16_t>(numbers[1]),
                 static_cast<uint16_t>(numbers[2])};
}

std::vector<FoundBridge> scanBridges(const ScanRoots& roots) {
    std::vector<FoundBridge> found;
    QDir dir(roots.sysfsHidraw);
    // The entries of a sysfs class folder are symbolic links to device folders, which QDir::Dirs
    // lists as folders.
    QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // hidraw10 after hidraw9.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const QString& name : names) {
        const QString device = dir.filePath(name) + QStringLiteral("/device");
        const auto uevent = parseUevent(
            QString::fromUtf8(readBounded(device + QStringLiteral("/uevent"), kMaxTextFile)));
        const auto id = parseHidId(uevent.value(QStringLiteral("HID_ID")));
        // An unreadable uevent ends here too: its HID_ID is empty, which does not split into three
        // parts.
        if (!id || !bridge::report::isBridge(id->vendorId, id->productId)) {
            continue;
        }
        FoundBridge bridge;
        bridge.kernelName = name;
        bridge.id = *id;
        bridge.serialNumber = uevent.value(QStringLiteral("HID_UNIQ"));
        bridge.product = uevent.value(QStringLiteral("HID_NAME"));
        bridge.node = nodeFacts(roots.dev + QLatin1Char('/') + name);
        const QByteArray descriptor =
            readBounded(device + QStringLiteral("/report_descriptor"), kMaxDescriptor);
        bridge.descriptor.assign(descriptor.begin(), descriptor.end());
        found.push_back(std::move(bridge));
    }
    return found;
}

AccessContext accessContext(const ScanRoots& roots, uint16_t productId) {
    AccessContext context;
    context.euid = geteuid();
    // Four lower-case hex digits in quotes, as a rule would write them: 0xEA80 becomes "ea80" with
    // its quotes. The rule text is lowered before the search, so the case used in the file does
    // not matter.
    const QString idText = QStringLiteral("\"%1\"").arg(productId, 4, 16, QLatin1Char('0'));
    for (const QString& folder : roots.ruleDirs) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(kRuleFile);
        if (!QFileInfo::exists(path)) {
            continue;
        }
        // A rule file is listed even if it does not name this product; ruleNamesBridge turns true
        // as soon as one of them does.
        context.rules.append(path);
        const QString rule = QString::fromUtf8(readBounded(path, kMaxTextFile)).toLower();
        context.ruleNamesBridge = context.ruleNamesBridge || rule.contains(idText);
    }
    const QString session = sessionOfThisProcess();
    // The id becomes a file name, so one with a slash, which would lead out of the sessions
    // folder, is not looked up.
    if (!session.isEmpty() && !session.contains(QLatin1Char('/'))) {
        const QByteArray record =
            readBounded(roots.sessions + QLatin1Char('/') + session, kMaxTextFile);
        // Without a record the seat keeps its defaults, with known unset, so that "not active" and
        // "cannot tell" stay apart.
        if (!record.isEmpty()) {
            const auto values = parseUevent(QString::fromUtf8(record));
            context.seat.known = true;
            context.seat.session = session;
            context.seat.seat = values.value(QStringLiteral("SEAT"));
            context.seat.active = values.value(QStringLiteral("ACTIVE")) == QLatin1String("1");
        }
    }
    return context;
}

} // namespace cli::doctor
