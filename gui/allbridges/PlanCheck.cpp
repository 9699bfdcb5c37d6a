#include "gui/allbridges/PlanCheck.h"

#include "tray/DeviceCheck.h"
#include "tray/Shown.h"

namespace allbridges {

QString planText(const std::vector<BridgeRow>& rows,
                 const std::function<bool(const BridgeRow&)>& include) {
    QString text = tray::planHeader() + QLatin1Char('\n');
    for (const BridgeRow& row : rows) {
        if (include && !include(row)) {
            text += QLatin1Char('\n');
            continue;
        }
        QStringList cells = {tray::csvCell(tray::printable(row.serial))};
        for (const QString& value : row.plan) {
            cells.append(tray::csvCell(value));
        }
        text += cells.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text;
}

core::NetworkChanges changesOf(const BridgeRow& row) {
    core::NetworkChanges changes;
    changes.ip = row.plan[kPlannedIp];
    changes.mask = row.plan[kPlannedMask];
    changes.gateway = row.plan[kPlannedGateway];
    changes.dhcpEnabled = tray::parseDhcp(row.plan[kPlannedDhcp]);
    return changes;
}

namespace {

void mark(BridgeRow& row, int column, const QString& text) {
    QString& problem = row.problems[column];
    problem = problem.isEmpty() ? text : problem + QStringLiteral("; ") + text;
}

int columnNamed(const QString& name) {
    for (int field = 0; field < kPlanFieldCount; ++field) {
        if (name == QLatin1String(planFieldName(static_cast<PlanField>(field)))) {
            return columnOf(static_cast<PlanField>(field));
        }
    }
    return kSerial;
}

} // namespace

void checkPlan(std::vector<BridgeRow>& rows) {
    for (BridgeRow& row : rows) {
        row.problems.clear();
        row.malformed = false;
    }
    const tray::Batch batch = tray::parseBatch(planText(rows));
    for (const tray::Batch::Place& place : batch.places) {
        const std::size_t index = static_cast<std::size_t>(place.line - 2);
        if (place.line < 2 || index >= rows.size()) {
            continue;
        }
        mark(rows[index], columnNamed(place.column), place.text);
        rows[index].malformed = rows[index].malformed || batch.errors.contains(place.text);
    }
    for (BridgeRow& row : rows) {
        // A row the plan's own checks fault is told that first: the
        // device's check would say the same again.
        if (!row.problems.isEmpty() || !row.wasRead || !row.hasPlan()) {
            continue;
        }
        // Each problem begins with its setting's name.
        for (const QString& problem : tray::problemsWithDevice(changesOf(row), row.read.before)) {
            mark(row, columnNamed(problem.section(QLatin1Char(' '), 0, 0)),
                 QStringLiteral("checking %1 against the settings it holds: %2")
                     .arg(tray::printable(row.serial), problem));
        }
    }
}

} // namespace allbridges
