#pragma once

#include "gui/CommandLine.h"
#include "gui/platform/FixedSizeWindows.h"

#include <QApplication>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

namespace app {

// True when Qt can open a window: a display, or a platform chosen outright.
bool HasDisplay();

// The line printed instead of starting without a display.
const char* NoDisplayMessage();

// The line printed when a display is named but Qt cannot open it. It names
// what the environment names: getenv(name) gives a variable or null.
QString DisplayFailureMessage(const std::function<const char*(const char*)>& getenv);

// Held around the QApplication's construction: if Qt cannot open the
// display it names, the process ends with status 1 and
// DisplayFailureMessage() instead of Qt's abort. Qt's platform warnings of
// a start that succeeds are passed on once started() is called.
class DisplayGuard {
public:
    explicit DisplayGuard(const char* programName);
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;

    void started();

private:
    QtMessageHandler m_previous = nullptr;
    bool m_active = false;
};

// What a dialog program does before its QApplication: answers --help,
// --version and a wrong command line, and refuses to start without a
// display. Gives the exit status, or nothing when the program is to run.
std::optional<int> CheckStart(int argc, char** argv, const ProgramInfo& program);

// The QApplication of a dialog program, with the display guarded while it
// is made (the guard is the first base, so it is in place first) and the
// application version set.
class DialogApplication : private DisplayGuard, public QApplication {
public:
    DialogApplication(int& argc, char** argv, const ProgramInfo& program);

private:
    platform::FixedSizeWindows m_fixedSizeWindows;
};

} // namespace app
