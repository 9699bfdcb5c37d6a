#include "gui/allbridges/PlanFiles.h"

#include "gui/allbridges/WindowRemedies.h"
#include "tray/ApplyRun.h"
#include "tray/CsvBatch.h"
#include "tray/Inventory.h"
#include "tray/Shown.h"

namespace allbridges {

Imported importPlan(const QString& path, std::vector<BridgeRow>& rows) {
    Imported imported;
    int status = 0;
    QString why;
    const std::optional<QString> text =
        tray::readPlan(path, status, why, windowRemedies(WindowStep::Reading));
    if (!text) {
        imported.problems.append(why);
        return imported;
    }
    const tray::Batch batch = tray::parseBatch(*text);
    for (const QString& problem : batch.errors + batch.conflicts) {
        imported.problems.append(QStringLiteral("%1 %2").arg(path, problem));
    }
    if (batch.unlisted > 0) {
        imported.problems.append(
            QStringLiteral("%1: %2 problems more").arg(path).arg(batch.unlisted));
    }
    if (!batch.errors.isEmpty()) {
        return imported;
    }
    for (const tray::BatchRow& planned : batch.rows) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const BridgeRow& r) {
            return tray::printable(r.serial) == planned.serial;
        });
        if (row == rows.end()) {
            imported.problems.append(QStringLiteral("%1 line %2: no bridge with serial number "
                                                    "\"%3\" is attached; the row is left out")
                                         .arg(path)
                                         .arg(planned.line)
                                         .arg(tray::printable(planned.serial)));
            continue;
        }
        const core::NetworkChanges& c = planned.changes;
        row->plan = {c.ip, c.mask, c.gateway,
                     !c.dhcpEnabled   ? QString()
                     : *c.dhcpEnabled ? QStringLiteral("on")
                                      : QStringLiteral("off")};
        imported.changed = true;
    }
    return imported;
}

QString inventoryCsv(const std::vector<BridgeRow>& rows, QStringList& notes) {
    QString text = tray::planHeader() + QLatin1Char('\n');
    for (const BridgeRow& row : rows) {
        if (row.wasRead || row.state == RowState::ReadFailed) {
            text += tray::inventoryRow({row.serial, row.read}, notes);
        }
    }
    return text;
}

QString resultsHeader() {
    return QStringLiteral("serial,mac,ip,mask,gateway,dhcp,result,message");
}

QString resultsCsv(const std::vector<BridgeRow>& rows) {
    QString text = resultsHeader() + QLatin1Char('\n');
    for (const BridgeRow& row : rows) {
        const bool sent = row.applied && !row.applied->sent.isEmpty();
        const protocol::ResponseFields& settings = sent ? row.applied->after : row.read.before;
        QStringList cells = {tray::csvCell(tray::printable(row.serial))};
        const std::vector<tray::ShownSetting> shown = tray::shownSettings(settings);
        // The plan's order after the MAC: ip, mask, gateway, dhcp.
        for (const char* key : {"mac", "ip", "mask", "gateway", "dhcp"}) {
            for (const tray::ShownSetting& s : shown) {
                if (qstrcmp(s.key, key) == 0) {
                    cells.append(tray::csvCell(tray::printable(s.value)));
                }
            }
        }
        cells.append(row.applied ? tray::resultName(row.applied->result) : QString());
        cells.append(tray::csvCell(row.applied ? row.applied->message : QString()));
        text += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}

} // namespace allbridges
