#include "gui/platform/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace platform {
namespace {
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}
} // namespace

void MessageBox(QWidget* owner, const QString& text) {
    if (hook()) {
        hook()(owner, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok, owner);
    // Texts can carry what a device reported: never let them be markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

ScopedMessageBoxHook::ScopedMessageBoxHook(MessageBoxHook h) : m_previous(std::move(hook())) {
    hook() = std::move(h);
}

ScopedMessageBoxHook::~ScopedMessageBoxHook() {
    hook() = std::move(m_previous);
}

} // namespace platform
