// The bridges as the kernel lists them in sysfs, found by their USB ids
// whether or not their hidraw node can be opened, with what decides who
// may open it.
#pragma once

#include "cli/doctor/NodeAccess.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace cli::doctor {

// Where to look; tests point these at folders of their own.
struct ScanRoots {
    QString sysfsHidraw = QStringLiteral("/sys/class/hidraw");
    QString dev = QStringLiteral("/dev");
    QStringList ruleDirs = {
        QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/run/udev/rules.d"),
        QStringLiteral("/usr/lib/udev/rules.d"), QStringLiteral("/lib/udev/rules.d"),
        QStringLiteral("/usr/local/lib/udev/rules.d")};
    QString sessions = QStringLiteral("/run/systemd/sessions");
};

struct HidId {
    uint16_t bus = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// The KEY=value lines of a uevent file.
QMap<QString, QString> parseUevent(const QString& text);
// "0003:000010C4:0000EA80"; nullopt for anything else.
std::optional<HidId> parseHidId(const QString& text);

struct FoundBridge {
    // "hidraw3"
    QString kernelName;
    HidId id;
    // As the kernel has them: the USB serial number and product name.
    QString serialNumber;
    QString product;
    NodeFacts node;
    // Empty when it could not be read.
    std::vector<uint8_t> descriptor;
};

// Every hidraw node whose HID device has a bridge's USB ids, by node name.
std::vector<FoundBridge> scanBridges(const ScanRoots& roots);

// The rule files found and the seat of this process's login session.
AccessContext accessContext(const ScanRoots& roots, uint16_t productId);

} // namespace cli::doctor
