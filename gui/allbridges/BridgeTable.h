// The window's table view: a row is as high as its message needs, wrapped
// in the Message column's width, whether or not that column is scrolled
// into view.
#pragma once

#include <QTableView>

namespace allbridges {

class BridgeTable : public QTableView {
    Q_OBJECT
public:
    // `wrapped` is the column whose text wraps onto more lines.
    BridgeTable(int wrapped, QWidget* parent = nullptr);

    // What QTableView measures (the columns in view), and the wrapped
    // column's text at its width.
    int sizeHintForRow(int row) const override;

private:
    int m_wrapped;
};

} // namespace allbridges
