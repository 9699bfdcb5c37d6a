// The table's model: one row per bridge seen since the window opened, in
// the order they came. Edits of the planned cells are checked at once over
// the whole plan; a cell in error carries its message as its tool tip.
#pragma once

#include "gui/allbridges/BridgeRow.h"

#include <QAbstractTableModel>
#include <vector>

namespace allbridges {

class BridgeTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    const std::vector<BridgeRow>& rows() const { return m_rows; }
    const BridgeRow& row(std::size_t index) const { return m_rows[index]; }
    // Changes a row through `change`, then tells the views.
    template <typename F> void update(std::size_t index, F&& change) {
        change(m_rows[index]);
        rowChanged(index);
    }
    // Changes every row, then checks the plan again and tells the views
    // once.
    template <typename F> void updateAll(F&& change) {
        change(m_rows);
        recheck();
    }
    std::size_t append(BridgeRow row);
    // The row of a device path, or of an unplugged bridge with this serial.
    std::optional<std::size_t> findPath(const QString& path) const;
    std::optional<std::size_t> findUnplugged(const QString& serial) const;

    // While an apply runs, no planned cell can be edited.
    void setLocked(bool locked);
    // Checks every row's plan again and shows the marks.
    void recheck();
    void rowChanged(std::size_t index);

signals:
    // A planned cell was edited: its problem, else its row's, empty when
    // the row has none.
    void cellChecked(const QModelIndex& index, const QString& problem);

private:
    std::vector<BridgeRow> m_rows;
    bool m_locked = false;
};

} // namespace allbridges
