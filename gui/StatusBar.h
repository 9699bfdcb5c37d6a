#pragma once

#include <QStatusBar>

class QLabel;

namespace ui {

// A status bar with one stretching pane whose text stays until replaced.
class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);

    void SetIndicator(int stringId);
    void SetPaneText(int pane, const QString& text);
    QString GetPaneText(int pane) const;

private:
    QLabel* m_pane;
};

} // namespace ui
