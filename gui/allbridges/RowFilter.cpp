#include "gui/allbridges/RowFilter.h"

#include "gui/allbridges/BridgeRow.h"

namespace allbridges {

void RowFilter::setTyped(const QString& typed) {
    m_typed = typed.trimmed();
    invalidateFilter();
}

bool RowFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_typed.isEmpty()) {
        return true;
    }
    for (const int column :
         {kSerial, kIp, kMask, kGateway, kPlanIp, kPlanMask, kPlanGateway, kState, kMessage}) {
        const QModelIndex cell = sourceModel()->index(sourceRow, column, sourceParent);
        if (cell.data().toString().contains(m_typed, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

} // namespace allbridges
