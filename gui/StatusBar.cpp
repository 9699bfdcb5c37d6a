/*
 * Shows one line of text in a label that fills the bar; pane 0 is the only pane, so writes to
 * another are ignored and reads give an empty string.
 */
#include "gui/StatusBar.h"

#include "gui/DialogTemplate.h"

#include <QLabel>

namespace ui {

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent), m_pane(new QLabel(this)) {
    setSizeGripEnabled(false);
    // Text with angle brackets is shown as it stands, not taken as markup.
    m_pane->setTextFormat(Qt::PlainText);
    addWidget(m_pane, 1);
}

void StatusBar::SetIndicator(int stringId) {
    m_pane->setObjectName(QStringLiteral("IDS_READY"));
    m_pane->setText(QString::fromUtf8(LoadString(stringId)));
}

void StatusBar::SetPaneText(int pane, const QString& text) {
    if (pane == 0) {
        m_pane->setText(text);
        m_pane->setAccessibleName(text);
    }
}

QString StatusBar::GetPaneText(int pane) const {
    return pane == 0 ? m_pane->text() : QString();
}

} // namespace ui
