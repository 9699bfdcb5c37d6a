// The doctor's pure pieces of finding and access, one table each: what it
// reads from sysfs, udev's rules and a node's ACL, and the verdicts of its
// access checks.
#include "QtPrinters.h"
#include "cli/doctor/DoctorReport.h"
#include "cli/doctor/HidrawScan.h"
#include "cli/doctor/NodeAccess.h"
#include "tray/ExitCodes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using namespace cli;
using namespace tray;
using namespace cli::doctor;

TEST(DoctorAccess, ReadsAclAttributes) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::optional<QString> text;
    };
    const std::vector<Case> cases = {
        // As Linux stores user::rw-, user:1000:rw-, group::---, mask::rw-, other::---.
        {{2, 0,    0,    0,    1,    0,    6,    0, 0xFF, 0xFF, 0xFF, 0xFF, 2,    0,    6,
          0, 0xE8, 3,    0,    0,    4,    0,    0, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0,
          6, 0,    0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0, 0,    0,    0xFF, 0xFF, 0xFF, 0xFF},
         "user::rw-,user:1000:rw-,group::---,mask::rw-,other::---"},
        {{2, 0, 0, 0}, ""},
        {{1, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0}, std::nullopt},
        {{2, 0, 0, 0, 1, 0, 6}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto entries = parseAclAttribute(c.bytes);
        ASSERT_EQ(entries.has_value(), c.text.has_value()) << c.bytes.size();
        if (entries) {
            EXPECT_EQ(aclText(*entries), *c.text);
        }
    }
}

TEST(DoctorAccess, ReadsUeventIds) {
    struct Case {
        const char* text;
        std::optional<std::array<uint16_t, 3>> id;
    };
    const std::vector<Case> cases = {
        {"0003:000010C4:0000EA80", std::array<uint16_t, 3>{3, 0x10C4, 0xEA80}},
        {"0006:000010c4:0000eab0", std::array<uint16_t, 3>{6, 0x10C4, 0xEAB0}},
        {"0003:000010C4", std::nullopt},
        {"0003:0001000010C4:0000EA80", std::nullopt},
        {"0003::0000EA80", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto id = parseHidId(c.text);
        ASSERT_EQ(id.has_value(), c.id.has_value()) << c.text;
        if (id) {
            const std::array<uint16_t, 3> got = {id->bus, id->vendorId, id->productId};
            EXPECT_EQ(got, *c.id);
        }
    }
    const auto values = parseUevent("DRIVER=hid-generic\nHID_ID=0003:000010C4:0000EA80\n"
                                    "HID_UNIQ=1009=x\nnonsense\n");
    EXPECT_EQ(values.value("HID_UNIQ"), "1009=x");
    EXPECT_EQ(values.size(), 3);
}

TEST(DoctorAccess, AccessSaysWhyAndWhatToDo) {
    NodeFacts root;
    root.node = "/dev/hidraw3";
    root.exists = true;
    root.mode = S_IFCHR | 0600;
    root.owner = "root";
    root.group = "root";
    NodeFacts granted = root;
    granted.acl = {{AclEntry::User, 6, 1000}, {AclEntry::Mask, 6, 0}};
    granted.readWrite = true;
    const SeatFacts seat{true, "3", "seat0", true};
    const SeatFacts remote{true, "7", "", true};
    const QStringList rule = {"/usr/lib/udev/rules.d/70-tamsel-bridges.rules"};

    struct Case {
        const char* name;
        NodeFacts node;
        AccessContext context;
        // The lines of access, udev-rule and seat, in order.
        std::vector<QString> lines;
        int status;
    };
    NodeFacts rootOpens = root;
    rootOpens.readWrite = true;
    const std::vector<Case> cases = {
        {"the user at the seat, by the rule",
         granted,
         {1000, rule, true, seat},
         {"ok   1001 access: /dev/hidraw3 crw------- root:root, ACL user:1000:rw-,mask::rw-; "
          "this user (uid 1000) may read and write it",
          "ok   1001 udev-rule: installed: /usr/lib/udev/rules.d/70-tamsel-bridges.rules",
          "ok   1001 seat: session 3 on seat0, active"},
         kExitOk},
        {"root without the rule",
         rootOpens,
         {0, {}, false, {}},
         {"ok   1001 access: /dev/hidraw3 crw------- root:root, no ACL; root may read and write it",
          "ok   1001 udev-rule: not installed, not needed while root may open the node",
          "ok   1001 seat: no session on a seat; not needed while root may open the node"},
         kExitOk},
        {"no rule",
         root,
         {1000, {}, false, seat},
         {"fail 1001 access: /dev/hidraw3 crw------- root:root, no ACL; this user (uid 1000) may "
          "not open it; install the udev rule: sudo apt install ./ondaro_*.deb, or sudo install "
          "-m 644 res/70-tamsel-bridges.rules /etc/udev/rules.d/ from the sources; then sudo "
          "udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw, then "
          "unplug the bridge and plug it in again",
          "warn 1001 udev-rule: not installed; install the udev rule: sudo apt install "
          "./ondaro_*.deb, or sudo install -m 644 res/70-tamsel-bridges.rules "
          "/etc/udev/rules.d/ from the sources; then sudo udevadm control --reload-rules && sudo "
          "udevadm trigger --subsystem-match=hidraw, then unplug the bridge and plug it in again",
          "ok   1001 seat: session 3 on seat0, active"},
         kExitNoPermission},
        {"the rule, over ssh",
         root,
         {1000, rule, true, remote},
         {"fail 1001 access: /dev/hidraw3 crw------- root:root, no ACL; this user (uid 1000) may "
          "not open it; the rule grants access to the user at the machine's own seat only, and "
          "this session is on none (a remote login?): run it from the desktop at the machine, "
          "or with sudo",
          "ok   1001 udev-rule: installed: /usr/lib/udev/rules.d/70-tamsel-bridges.rules",
          "warn 1001 seat: session 7 is on no seat; uaccess grants the bridge to the user at the "
          "machine's own seat only: log in there, or use sudo"},
         kExitNoPermission},
        {"the rule and the seat, but no ACL",
         root,
         {1000, rule, true, seat},
         {"fail 1001 access: /dev/hidraw3 crw------- root:root, no ACL; this user (uid 1000) may "
          "not open it; the rule did not act on this node: sudo udevadm control --reload-rules "
          "&& sudo udevadm trigger --subsystem-match=hidraw, then unplug the bridge and plug it "
          "in again; a bridge whose USB ids were changed needs its own line in the rule",
          "ok   1001 udev-rule: installed: /usr/lib/udev/rules.d/70-tamsel-bridges.rules",
          "ok   1001 seat: session 3 on seat0, active"},
         kExitNoPermission},
        {"a rule without this bridge's ids",
         granted,
         {1000, rule, false, seat},
         {"ok   1001 access: /dev/hidraw3 crw------- root:root, ACL user:1000:rw-,mask::rw-; "
          "this user (uid 1000) may read and write it",
          "warn 1001 udev-rule: installed (/usr/lib/udev/rules.d/70-tamsel-bridges.rules), but it "
          "does not name this bridge's product id; add a line for the bridge's USB ids to the rule",
          "ok   1001 seat: session 3 on seat0, active"},
         kExitOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Check> checks = accessChecks(c.node, c.context);
        ASSERT_EQ(checks.size(), c.lines.size());
        for (std::size_t i = 0; i < checks.size(); ++i) {
            EXPECT_EQ(checkLine(QStringLiteral("1001"), checks[i]), c.lines[i]);
        }
        Findings findings;
        findings.general = checks;
        EXPECT_EQ(exitStatus(findings), c.status);
    }
}

// A sysfs of one bridge, one bridge whose node is missing and one other
// HID device, as the kernel lays it out.
TEST(DoctorAccess, FindsBridgesInSysfsWhateverTheirNodes) {
    QTemporaryDir root;
    const auto write = [&](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(root.filePath(path)).path());
        QFile file(root.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("sys/hidraw10/device/uevent",
          "HID_ID=0003:000010C4:0000EAB0\nHID_NAME=Second\nHID_UNIQ=1002\n");
    write("sys/hidraw2/device/uevent",
          "HID_ID=0003:000010C4:0000EA80\nHID_NAME=XKV 100\nHID_UNIQ=1001\n");
    write("sys/hidraw2/device/report_descriptor", QByteArray("\x85\x01", 2));
    write("sys/hidraw3/device/uevent", "HID_ID=0003:0000046D:0000C077\nHID_NAME=Mouse\n");
    write("dev/hidraw2", "");
    ScanRoots roots;
    roots.sysfsHidraw = root.filePath("sys");
    roots.dev = root.filePath("dev");
    const std::vector<FoundBridge> found = scanBridges(roots);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kernelName, "hidraw2");
    EXPECT_EQ(found[0].serialNumber, "1001");
    EXPECT_EQ(found[0].product, "XKV 100");
    EXPECT_EQ(found[0].descriptor, std::vector<uint8_t>({0x85, 0x01}));
    EXPECT_TRUE(found[0].node.exists);
    EXPECT_EQ(found[0].node.node, root.filePath("dev/hidraw2"));
    EXPECT_EQ(found[1].kernelName, "hidraw10");
    EXPECT_EQ(found[1].id.productId, 0xEAB0);
    EXPECT_FALSE(found[1].node.exists);
    EXPECT_TRUE(found[1].descriptor.empty());

    write("rules/70-tamsel-bridges.rules",
          "ATTRS{idVendor}==\"10c4\", ATTRS{idProduct}==\"ea80\"\n");
    roots.ruleDirs = {root.filePath("none"), root.filePath("rules")};
    EXPECT_TRUE(accessContext(roots, 0xEA80).ruleNamesBridge);
    EXPECT_FALSE(accessContext(roots, 0xEAB0).ruleNamesBridge);
    EXPECT_EQ(accessContext(roots, 0xEA80).rules,
              QStringList{root.filePath("rules/70-tamsel-bridges.rules")});
}

} // namespace
