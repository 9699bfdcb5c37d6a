// What the attached devices hold, read all at once and written as a plan
// that apply takes back.
#pragma once

#include "tray/Provisioning.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace tray {

struct InventoryEntry {
    QString serial;
    Outcome outcome;
};

// Reads every attached bridge's device, at most `jobs` at once (0: all), in
// the order the bridges are listed. A serial number listed for a second
// bridge is read once, and a note says so.
std::vector<InventoryEntry> takeInventory(int jobs, int timeoutMs, QStringList& notes);

// A row of the plan format, serial,ip,mask,gateway,dhcp, with a newline.
// A device that did not answer in full gets empty cells: its partial
// answers may be garbled. A value that is no address is left out too, with
// a note, so that the plan stays one that apply takes.
QString inventoryRow(const InventoryEntry& entry, QStringList& notes);

// The same as get --json shows it, with the serial number.
QJsonObject inventoryObject(const InventoryEntry& entry);

// An inventory as it is handed on: the plan (header and rows) or a JSON
// line per device, the notes a person should read (those takeInventory
// made first), and the worst exit status of its devices. With no bridge
// attached, the status is kExitNoBridge and `failure` says what to do.
struct InventoryReport {
    QString text;
    QStringList notes;
    int status = 0;
    QString failure;
};
InventoryReport inventoryReport(const std::vector<InventoryEntry>& entries, bool json,
                                const QStringList& notes);

} // namespace tray
