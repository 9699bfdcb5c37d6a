// Warning and question boxes of the program: one seam, so that tests can
// answer them.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace platform {

// Shows a modal warning with an OK button, captioned with the application
// name. The text is shown as plain text, whatever it holds.
void MessageBox(QWidget* owner, const QString& text);

using MessageBoxHook = std::function<void(QWidget* owner, const QString& text)>;

// Replaces the box by the hook until the returned guard goes; for tests.
class ScopedMessageBoxHook {
public:
    explicit ScopedMessageBoxHook(MessageBoxHook hook);
    ~ScopedMessageBoxHook();
    ScopedMessageBoxHook(const ScopedMessageBoxHook&) = delete;
    ScopedMessageBoxHook& operator=(const ScopedMessageBoxHook&) = delete;

private:
    MessageBoxHook m_previous;
};

// Asks a question with Yes and No buttons, No the default (Enter and Esc
// both answer No), captioned with the application name; true for Yes.
bool AskYesNo(QWidget* owner, const QString& text);

using QuestionHook = std::function<bool(QWidget* owner, const QString& text)>;

// Answers the questions by the hook until the returned guard goes; for tests.
class ScopedQuestionHook {
public:
    explicit ScopedQuestionHook(QuestionHook hook);
    ~ScopedQuestionHook();
    ScopedQuestionHook(const ScopedQuestionHook&) = delete;
    ScopedQuestionHook& operator=(const ScopedQuestionHook&) = delete;

private:
    QuestionHook m_previous;
};

} // namespace platform
