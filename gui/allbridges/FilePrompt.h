// The window's file boxes behind one seam, so that a test answers them
// instead of a person.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace allbridges {

enum class FileUse { Open, Save };

// Asks for a file; empty when the user cancels.
QString askForFile(QWidget* owner, const QString& caption, FileUse use, const QString& filter);

using FilePromptHook = std::function<QString(QWidget* owner, const QString& caption, FileUse use)>;

// Answers the file boxes by the hook until the guard goes; for tests.
class ScopedFilePromptHook {
public:
    explicit ScopedFilePromptHook(FilePromptHook hook);
    ~ScopedFilePromptHook();
    ScopedFilePromptHook(const ScopedFilePromptHook&) = delete;
    ScopedFilePromptHook& operator=(const ScopedFilePromptHook&) = delete;

private:
    FilePromptHook m_previous;
};

} // namespace allbridges
