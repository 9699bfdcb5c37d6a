#include "gui/allbridges/BridgeTable.h"

#include <QHeaderView>
#include <algorithm>

namespace allbridges {

BridgeTable::BridgeTable(int wrapped, QWidget* parent) : QTableView(parent), m_wrapped(wrapped) {
    setWordWrap(true);
}

int BridgeTable::sizeHintForRow(int row) const {
    const int measured = QTableView::sizeHintForRow(row);
    if (!model() || isColumnHidden(m_wrapped)) {
        return measured;
    }
    const QModelIndex index = model()->index(row, m_wrapped, rootIndex());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::WrapText;
    // The delegate wraps at the rectangle's width, and only in a valid one.
    option.rect = QRect(0, 0, columnWidth(m_wrapped), verticalHeader()->defaultSectionSize());
    const int wrapped =
        itemDelegateForIndex(index)->sizeHint(option, index).height() + (showGrid() ? 1 : 0);
    // A row of one line keeps the height rows have before they are fitted.
    return std::max({measured, wrapped, verticalHeader()->defaultSectionSize()});
}

} // namespace allbridges
