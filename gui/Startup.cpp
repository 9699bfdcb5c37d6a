/*
 * Decides whether a dialog program can start and turns a failed display connection into one line
 * on stderr and exit status 1. CheckStart runs before any QApplication exists and covers the
 * command line and an environment that names no display. DialogApplication covers a named display
 * that does not open: its guard base installs GuardHandler, QApplication is then constructed, and
 * started() puts the former handler back and replays the held platform messages. The handler and
 * the guard share their state through the file's globals.
 */
#include "gui/Startup.h"

#include <QList>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <ondaro/Version.h>
#include <utility>

namespace app {
namespace {

constexpr std::initializer_list<const char*> kDisplayVariables = {"DISPLAY", "WAYLAND_DISPLAY",
                                                                  "QT_QPA_PLATFORM"};

// One guard at a time: a Qt message handler is a plain function.
const char* g_programName = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// Owns copies of the text and category, since the context passed to a message handler is only good
// during the call.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
QList<HeldMessage> g_held;
bool g_holding = false;

void GuardHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt could not open the display: its own words blame the
        // installation, so say what failed instead, and end as a start
        // that failed, not as a crash.
        const QByteArray line =
            QStringLiteral("%1: %2\n")
                .arg(QString::fromLocal8Bit(g_programName), DisplayFailureMessage(std::getenv))
                .toLocal8Bit();
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::fflush(stderr);
        // Leaves without running destructors or exit handlers, as the QApplication is only half
        // made. Buffered output may be lost this way, hence the flush before it.
        std::_Exit(1);
    }
    const QByteArray category = context.category ? context.category : "";
    // For example, a warning in "qt.qpa.plugin" is held, while one in "default" goes straight to
    // the previous handler.
    if (category.startsWith("qt.qpa") && g_holding) {
        // Said again once the start succeeds; dropped if it fails, as the
        // message above tells all.
        g_held.append({type, category, text});
        return;
    }
    if (g_previousHandler != nullptr) {
        g_previousHandler(type, context, text);
    }
}

} // namespace

bool HasDisplay() {
    for (const char* name : kDisplayVariables) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as not set, here and in DisplayFailureMessage.
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

const char* NoDisplayMessage() {
    return "cannot start: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "run it on a desktop session";
}

QString DisplayFailureMessage(const std::function<const char*(const char*)>& getenv) {
    QStringList named;
    for (const char* name : kDisplayVariables) {
        const char* value = getenv(name);
        if (value != nullptr && *value != '\0') {
            // With DISPLAY=:0 and QT_QPA_PLATFORM=xcb the message names "DISPLAY=:0,
            // QT_QPA_PLATFORM=xcb".
            named.append(
                QStringLiteral("%1=%2").arg(QLatin1String(name), QString::fromLocal8Bit(value)));
        }
    }
    return QStringLiteral("cannot start: the display could not be opened (%1); check that the "
                          "display server runs and that this user may use it, or run it on a "
                          "desktop session")
        .arg(named.isEmpty() ? QStringLiteral("none named") : named.join(QStringLiteral(", ")));
}

DisplayGuard::DisplayGuard(const char* programName) {
    // The name and the holding flag are set before the handler is installed, because it reads
    // both.
    g_programName = programName;
    g_holding = true;
    m_previous = qInstallMessageHandler(GuardHandler);
    g_previousHandler = m_previous;
    m_active = true;
}

DisplayGuard::~DisplayGuard() {
    // Restores the handler if construction is left by an exception; after an earlier started()
    // this does nothing.
    started();
}

void DisplayGuard::started() {
    if (!m_active) {
        return;
    }
    m_active = false;
    // The former handler must be back before the replay, or the messages would go through
    // GuardHandler again.
    qInstallMessageHandler(m_previous);
    g_holding = false;
    // Takes the list and leaves the global one empty, so no message is replayed twice.
    const QList<HeldMessage> held = std::exchange(g_held, {});
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}

std::optional<int> CheckStart(int argc, char** argv, const ProgramInfo& program) {
    // Comes before the display check, so that --help and --version also work without a display.
    if (const std::optional<int> status = AnswerCommandLine(argc, argv, program)) {
        return status;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s: %s\n", program.name, NoDisplayMessage());
        return 1;
    }
    return std::nullopt;
}

DialogApplication::DialogApplication(int& argc, char** argv, const ProgramInfo& program)
    : DisplayGuard(program.name), QApplication(argc, argv) {
    // From here on a fatal message is no longer reported as a display failure.
    started();
    setApplicationVersion(QStringLiteral(ONDARO_VERSION));
}

} // namespace app
