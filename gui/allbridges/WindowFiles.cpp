// The fill helpers, and the plan's import and the window's exports.
#include "gui/allbridges/AllBridgesWindow.h"

#include "core/AddressCheck.h"
#include "core/SubnetCheck.h"
#include "gui/allbridges/FilePrompt.h"
#include "gui/allbridges/PlanCheck.h"
#include "gui/allbridges/PlanFiles.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QSaveFile>
#include <QTableView>
#include <algorithm>

namespace allbridges {

namespace {
const QString kCsvFilter = QStringLiteral("CSV files (*.csv);;All files (*)");
} // namespace

std::vector<std::size_t> AllBridgesWindow::selectedRows() const {
    // In the order the table shows them, sorted or filtered as it is.
    std::vector<int> shown;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
        shown.push_back(index.row());
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::size_t> rows;
    for (const int row : shown) {
        rows.push_back(
            static_cast<std::size_t>(m_proxy->mapToSource(m_proxy->index(row, 0)).row()));
    }
    return rows;
}

void AllBridgesWindow::numberAddresses() {
    const QString typed = m_fillStart->text().trimmed();
    const std::optional<core::Octets> start = core::parseAddress(typed);
    if (!start) {
        say(QStringLiteral("Number IPs: \"%1\" is not an address (%2); type the first IP address")
                .arg(typed, core::addressRule()));
        return;
    }
    const std::vector<std::size_t> rows = selectedRows();
    if (rows.empty()) {
        say(QStringLiteral("Number IPs: no row is selected; select the rows to number"));
        return;
    }
    quint64 next = core::toBits(*start);
    std::size_t numbered = 0;
    m_model.updateAll([&](std::vector<BridgeRow>& all) {
        for (const std::size_t at : rows) {
            BridgeRow& row = all[at];
            if (!row.canPlan() || next > 0xFFFFFFFFu) {
                continue;
            }
            const auto bits = static_cast<quint32>(next++);
            row.plan[kPlannedIp] =
                core::dotted({static_cast<int>(bits >> 24), static_cast<int>((bits >> 16) & 0xFF),
                              static_cast<int>((bits >> 8) & 0xFF), static_cast<int>(bits & 0xFF)});
            ++numbered;
        }
    });
    say(QStringLiteral("Number IPs: %1 rows numbered from %2").arg(numbered).arg(typed));
}

void AllBridgesWindow::copyDown() {
    const std::vector<std::size_t> rows = selectedRows();
    if (rows.size() < 2) {
        say(QStringLiteral("Copy Down: select the row to copy from and the rows below it"));
        return;
    }
    std::size_t copiedTo = 0;
    m_model.updateAll([&](std::vector<BridgeRow>& all) {
        const BridgeRow& first = all[rows.front()];
        const std::array<QString, 3> copied = {
            first.plan[kPlannedMask], first.plan[kPlannedGateway], first.plan[kPlannedDhcp]};
        for (std::size_t i = 1; i < rows.size(); ++i) {
            BridgeRow& row = all[rows[i]];
            if (row.canPlan()) {
                std::copy(copied.begin(), copied.end(), row.plan.begin() + kPlannedMask);
                ++copiedTo;
            }
        }
    });
    say(QStringLiteral("Copy Down: mask, gateway and DHCP copied to %1 rows").arg(copiedTo));
}

void AllBridgesWindow::importPlan() {
    const QString path = askForFile(this, QStringLiteral("Import Plan"), FileUse::Open, kCsvFilter);
    if (path.isEmpty()) {
        return;
    }
    Imported imported;
    m_model.updateAll([&](std::vector<BridgeRow>& rows) {
        std::vector<BridgeRow> changed = rows;
        imported = allbridges::importPlan(path, changed);
        if (imported.changed) {
            rows = std::move(changed);
        }
    });
    listProblems(imported.problems);
    say(imported.changed ? QStringLiteral("Imported %1").arg(path)
        : imported.problems.isEmpty()
            ? QStringLiteral("%1 names none of these bridges; nothing was changed").arg(path)
            : QStringLiteral("%1: nothing was imported; mend the problems listed below").arg(path));
}

bool AllBridgesWindow::saveText(const QString& caption, const QString& text) {
    const QString path = askForFile(this, caption, FileUse::Save, kCsvFilter);
    if (path.isEmpty()) {
        return false;
    }
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        say(QStringLiteral("%1: writing %2: %3; choose a file you may write")
                .arg(caption, path, file.errorString()));
        return false;
    }
    say(QStringLiteral("%1: written to %2").arg(caption, path));
    return true;
}

void AllBridgesWindow::exportInventory() {
    QStringList notes;
    const QString text = inventoryCsv(m_model.rows(), notes);
    if (saveText(QStringLiteral("Export Inventory"), text)) {
        listProblems(notes);
    }
}

void AllBridgesWindow::exportPlan() {
    saveText(QStringLiteral("Export Plan"), planText(m_model.rows()));
}

void AllBridgesWindow::exportResults() {
    saveText(QStringLiteral("Export Results"), resultsCsv(m_model.rows()));
}

} // namespace allbridges
