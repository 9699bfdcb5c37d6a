// A value display: static text with a sunken edge, left-aligned and
// vertically centred, that never interprets what it shows.
#pragma once

#include <QLabel>

namespace ui {

class ValueDisplay : public QLabel {
public:
    explicit ValueDisplay(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ui
