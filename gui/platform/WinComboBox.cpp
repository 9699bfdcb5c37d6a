#include "gui/platform/WinComboBox.h"

#include "gui/platform/WaylandSeat.h"

namespace platform {

WinComboBox::WinComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    setInsertPolicy(QComboBox::NoInsert);
}

int WinComboBox::SelectString(const QString& text) {
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).startsWith(text, Qt::CaseInsensitive)) {
            setCurrentIndex(i);
            return i;
        }
    }
    return CB_ERR;
}

void WinComboBox::showPopup() {
    emit dropDown();
    // Without a seat no one can pick from an open list, and Qt's Wayland
    // plugin crashes opening one: the list is refreshed but stays closed,
    // and an accessibility client picks through the box's own selection.
    if (WaylandHasSeat() == false) {
        QMetaObject::invokeMethod(this, &WinComboBox::closeUp, Qt::QueuedConnection);
        return;
    }
    QComboBox::showPopup();
    m_dropped = true;
}

void WinComboBox::hidePopup() {
    QComboBox::hidePopup();
    const bool wasDropped = m_dropped;
    m_dropped = false;
    // hidePopup also runs when Qt tidies up a list that never opened. Qt
    // applies a click's pick only after the list is hidden, to a row of the
    // list as it was: tell of the close-up once that pick has landed, so that
    // an update it triggers keeps the pick instead of losing it.
    if (wasDropped) {
        QMetaObject::invokeMethod(this, &WinComboBox::closeUp, Qt::QueuedConnection);
    }
}

} // namespace platform
