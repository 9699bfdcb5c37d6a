// The filter box's rule: a row stays when its serial number, an address
// (as read or planned) or its state and result hold what is typed.
#pragma once

#include <QSortFilterProxyModel>

namespace allbridges {

class RowFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // Plain text, any letter case; empty shows every row.
    void setTyped(const QString& typed);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString m_typed;
};

} // namespace allbridges
