#include "tray/Inventory.h"

#include "core/AddressCheck.h"
#include "core/DeviceList.h"
#include "tray/CsvBatch.h"
#include "tray/ExitCodes.h"
#include "tray/Parallel.h"
#include "tray/Shown.h"

#include <QHash>

namespace tray {

std::vector<InventoryEntry> takeInventory(int jobs, int timeoutMs, QStringList& notes) {
    std::vector<InventoryEntry> entries;
    // The path each serial number was first listed with: the library may
    // list one bridge more than once under the same path.
    QHash<QString, QString> firstPath;
    for (const core::BridgeListing& bridge : core::listBridges()) {
        const auto seen = firstPath.constFind(bridge.serialNumber);
        if (seen == firstPath.cend()) {
            firstPath.insert(bridge.serialNumber, bridge.path);
            entries.push_back({bridge.serialNumber, {}});
        } else if (*seen != bridge.path) {
            notes.append(
                QStringLiteral("%1 and %2 have the same serial number %3: only one of "
                               "them is read, and a plan cannot tell them apart; give "
                               "each bridge a serial number of its own")
                    .arg(printable(*seen), printable(bridge.path), printable(bridge.serialNumber)));
        }
    }
    runInParallel(entries.size(), jobs, [&](std::size_t i) {
        entries[i].outcome = getSettings(entries[i].serial, timeoutMs);
    });
    return entries;
}

QString inventoryRow(const InventoryEntry& entry, QStringList& notes) {
    const QString serial = printable(entry.serial);
    QStringList cells = {csvCell(serial)};
    // A device whose every answer came has a row: an answer that stayed
    // unreadable leaves its cell empty, as one that is no address to send.
    const bool answered =
        entry.outcome.exitCode == 0 || entry.outcome.result == Result::Unconfirmed;
    for (const ShownSetting& s : shownSettings(entry.outcome.before)) {
        if (qstrcmp(s.key, "mac") == 0) {
            continue;
        }
        const QString key = QLatin1String(s.key);
        const bool isAddressSetting = key != QLatin1String("dhcp");
        if (answered && entry.outcome.beforeUnreadable.contains(key)) {
            notes.append(QStringLiteral("%1: %2 \"%3\" is %4; its cell is left empty")
                             .arg(serial, key, entry.outcome.beforeUnreadable.value(key),
                                  isAddressSetting ? QStringLiteral("not an address")
                                                   : QStringLiteral("neither 0 nor 1")));
            cells.append(QString());
            continue;
        }
        if (answered && isAddressSetting && !core::isAddress(s.value)) {
            notes.append(QStringLiteral("%1: %2 \"%3\" is not an address; its cell is left "
                                        "empty")
                             .arg(serial, key, printable(s.value)));
            cells.append(QString());
            continue;
        }
        cells.append(answered ? csvCell(s.value) : QString());
    }
    return cells.join(QLatin1Char(',')) + QLatin1Char('\n');
}

QJsonObject inventoryObject(const InventoryEntry& entry) {
    QJsonObject object = settingsObject(entry.outcome.before, entry.outcome.beforeUnreadable);
    object.insert(QStringLiteral("serial"), printable(entry.serial));
    return object;
}

InventoryReport inventoryReport(const std::vector<InventoryEntry>& entries, bool json,
                                const QStringList& notes) {
    InventoryReport report;
    report.notes = notes;
    report.text = json ? QString() : planHeader() + QLatin1Char('\n');
    for (const InventoryEntry& entry : entries) {
        report.text += json ? jsonLine(inventoryObject(entry)) : inventoryRow(entry, report.notes);
        if (entry.outcome.exitCode != kExitOk) {
            // The row's own notes name each unreadable answer.
            if (entry.outcome.result != Result::Unconfirmed) {
                report.notes.append(entry.outcome.message);
            }
            report.status = worseExit(report.status, entry.outcome.exitCode);
        }
    }
    if (entries.empty()) {
        report.status = kExitNoBridge;
        report.failure = QStringLiteral("inventory: no bridge is attached; plug the bridges in "
                                        "and check 'tamsel-cli list'");
    }
    return report;
}

} // namespace tray
