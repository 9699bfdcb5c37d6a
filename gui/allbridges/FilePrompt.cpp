#include "gui/allbridges/FilePrompt.h"

#include <QFileDialog>

namespace allbridges {

namespace {
FilePromptHook& hook() {
    static FilePromptHook current;
    return current;
}
} // namespace

QString askForFile(QWidget* owner, const QString& caption, FileUse use, const QString& filter) {
    if (hook()) {
        return hook()(owner, caption, use);
    }
    return use == FileUse::Open ? QFileDialog::getOpenFileName(owner, caption, {}, filter)
                                : QFileDialog::getSaveFileName(owner, caption, {}, filter);
}

ScopedFilePromptHook::ScopedFilePromptHook(FilePromptHook replacement)
    : m_previous(std::move(hook())) {
    hook() = std::move(replacement);
}

ScopedFilePromptHook::~ScopedFilePromptHook() {
    hook() = std::move(m_previous);
}

} // namespace allbridges
