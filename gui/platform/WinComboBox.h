// A drop-down list with the selection rules and the open/close
// notifications that the dialog's code is written against.
#pragma once

#include <QComboBox>

namespace platform {

constexpr int CB_ERR = -1;

class WinComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit WinComboBox(QWidget* parent = nullptr);

    // Selects the first item, searching from the top, whose text begins with
    // text, letter case ignored; an empty text matches the first item.
    // Returns the index, or CB_ERR when no item matches (selection kept).
    int SelectString(const QString& text);
    void SetCurSel(int index) { setCurrentIndex(index); }
    int GetCurSel() const { return currentIndex(); }
    int GetCount() const { return count(); }
    QString GetLBText(int index) const { return itemText(index); }
    void AddString(const QString& text) { addItem(text); }
    // Removes all items; none is selected afterwards.
    void ResetContent() { clear(); }
    bool GetDroppedState() const { return m_dropped; }
    // The selected item's text, or empty when none is selected.
    QString GetWindowText() const { return currentIndex() < 0 ? QString() : currentText(); }

    void showPopup() override;
    void hidePopup() override;

signals:
    // Before the list is shown, and after it has been hidden.
    void dropDown();
    void closeUp();

private:
    bool m_dropped = false;
};

} // namespace platform
