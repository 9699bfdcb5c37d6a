#include "gui/platform/WinComboBox.h"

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
    QComboBox::showPopup();
    m_dropped = true;
}

void WinComboBox::hidePopup() {
    QComboBox::hidePopup();
    const bool wasDropped = m_dropped;
    m_dropped = false;
    // hidePopup also runs when Qt tidies up a list that never opened.
    if (wasDropped) {
        emit closeUp();
    }
}

} // namespace platform
