#include "gui/allbridges/BridgeTableModel.h"

#include "core/BridgeSession.h"
#include "gui/allbridges/PlanCheck.h"
#include "tray/Shown.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>

namespace allbridges {

namespace {

const char* const kHeaders[kColumnCount] = {
    "Serial",       "Node",  "Manufacturer", "Product",    "IP Address",   "Subnet Mask",
    "Gateway",      "DHCP",  "MAC Address",  "Planned IP", "Planned Mask", "Planned Gateway",
    "Planned DHCP", "State", "Message"};

QString deviceValue(const BridgeRow& row, int column) {
    if (!row.wasRead) {
        return {};
    }
    static constexpr std::array kKeys = {"ip", "mask", "gateway", "dhcp", "mac"};
    const char* key = kKeys[static_cast<std::size_t>(column - kIp)];
    for (const tray::ShownSetting& s : tray::shownSettings(row.read.before)) {
        if (qstrcmp(s.key, key) == 0) {
            return tray::printable(s.value);
        }
    }
    return {};
}

bool isPlanColumn(int column) {
    return column >= kPlanIp && column <= kPlanDhcp;
}

} // namespace

int BridgeTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int BridgeTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant BridgeTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_rows.size()) {
        return {};
    }
    const BridgeRow& row = m_rows[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    // A row whose read failed says so in its planned cells, and marks a
    // plan that an import left in them.
    const QString blocked = isPlanColumn(column) ? planBlockedText(row) : QString();
    const bool planned =
        isPlanColumn(column) && !row.plan[static_cast<std::size_t>(column - kPlanIp)].isEmpty();
    const QString problem = blocked.isEmpty() ? row.problems.value(column)
                            : planned         ? blocked
                                              : QString();
    const QString told = problem.isEmpty() ? blocked : problem;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case kSerial:
            return tray::printable(row.serial);
        case kNode:
            return tray::printable(row.path);
        case kManufacturer:
            return core::manufacturerForProduct(tray::printable(row.product));
        case kProduct:
            return tray::printable(row.product);
        case kState:
            return stateText(row);
        case kMessage:
            return messageText(row);
        default:
            return isPlanColumn(column) ? row.plan[static_cast<std::size_t>(column - kPlanIp)]
                                        : deviceValue(row, column);
        }
    case Qt::ToolTipRole:
        if (!told.isEmpty()) {
            return told;
        }
        return column == kState || column == kMessage ? messageText(row) : QVariant();
    case Qt::BackgroundRole:
        return problem.isEmpty() ? QVariant() : QBrush(QColor(255, 200, 200));
    case Qt::ForegroundRole:
        if (!problem.isEmpty()) {
            return QBrush(Qt::black);
        }
        return row.present && !row.inUse
                   ? QVariant()
                   : QBrush(QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    case Qt::AccessibleDescriptionRole:
        return told.isEmpty() ? QVariant() : told;
    default:
        return {};
    }
}

QVariant BridgeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        // The row's line in the plan, which the plan's messages name.
        return planLine(static_cast<std::size_t>(section));
    }
    return section >= 0 && section < kColumnCount ? QString::fromLatin1(kHeaders[section])
                                                  : QVariant();
}

Qt::ItemFlags BridgeTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && isPlanColumn(index.column()) && !m_locked) {
        const BridgeRow& row = m_rows[static_cast<std::size_t>(index.row())];
        if (row.canPlan()) {
            flags |= Qt::ItemIsEditable;
        }
    }
    return flags;
}

bool BridgeTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) {
        return false;
    }
    BridgeRow& row = m_rows[static_cast<std::size_t>(index.row())];
    row.plan[static_cast<std::size_t>(index.column() - kPlanIp)] = value.toString().trimmed();
    recheck();
    // An edit may break its row elsewhere: a new IP address can leave the
    // device's gateway outside the subnet.
    QString problem = row.problems.value(index.column());
    if (problem.isEmpty()) {
        problem = QStringList(row.problems.values()).join(QStringLiteral("; "));
    }
    emit cellChecked(index, problem);
    return true;
}

std::size_t BridgeTableModel::append(BridgeRow row) {
    const int at = static_cast<int>(m_rows.size());
    beginInsertRows({}, at, at);
    m_rows.push_back(std::move(row));
    endInsertRows();
    recheck();
    return m_rows.size() - 1;
}

std::optional<std::size_t> BridgeTableModel::findPath(const QString& path) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].path == path) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> BridgeTableModel::findUnplugged(const QString& serial) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].present && m_rows[i].serial == serial) {
            return i;
        }
    }
    return std::nullopt;
}

void BridgeTableModel::setLocked(bool locked) {
    m_locked = locked;
}

void BridgeTableModel::recheck() {
    checkPlan(m_rows);
    if (!m_rows.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumnCount - 1));
    }
}

void BridgeTableModel::rowChanged(std::size_t at) {
    const int r = static_cast<int>(at);
    emit dataChanged(index(r, 0), index(r, kColumnCount - 1));
}

} // namespace allbridges
