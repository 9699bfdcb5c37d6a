#include "gui/platform/MessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

namespace platform {
namespace {
MessageBoxHook& hook() {
    static MessageBoxHook h;
    return h;
}
QuestionHook& questionHook() {
    static QuestionHook h;
    return h;
}
// The box belongs to the owner's window, which the window system is told
// (its transient parent): on Wayland the compositor places it by that
// window, as the program cannot.
QWidget* OwnerWindow(QWidget* owner) {
    return owner == nullptr ? nullptr : owner->window();
}
} // namespace

void MessageBox(QWidget* owner, const QString& text) {
    if (hook()) {
        hook()(owner, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok, OwnerWindow(owner));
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

bool AskYesNo(QWidget* owner, const QString& text) {
    if (questionHook()) {
        return questionHook()(owner, text);
    }
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, OwnerWindow(owner));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

ScopedQuestionHook::ScopedQuestionHook(QuestionHook h) : m_previous(std::move(questionHook())) {
    questionHook() = std::move(h);
}

ScopedQuestionHook::~ScopedQuestionHook() {
    questionHook() = std::move(m_previous);
}

} // namespace platform
