// tamsel and tamsel-demo as a shell meets them: --help, --version, a wrong
// word, and a display that cannot be opened; and one version everywhere.
#include "QtPrinters.h"
#include "gui/CommandLine.h"
#include "gui/Startup.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>
#include <ondaro/Version.h>

namespace {

// The name begins the version and error texts and stands in the usage line; the sentence follows
// that line in the help.
const app::ProgramInfo kProgram{"tamsel", "Sets up XKV devices."};

TEST(DialogCommandLine, AnswersHelpVersionAndWrongWords) {
    using Kind = app::CommandLineAnswer::Kind;
    struct Case {
        QStringList arguments;
        Kind kind;
        int status;
        // The start of the text; the whole text for short ones.
        QString text;
    };
    const QString usage = "Usage: tamsel [--help] [--version] [--all-bridges]\n";
    const QString version = QStringLiteral("tamsel %1\n").arg(QLatin1String(ONDARO_VERSION));
    const std::vector<Case> cases = {
        {{}, Kind::Run, 0, ""},
        {{"--help"}, Kind::Help, 0, usage + "\nSets up XKV devices.\n"},
        {{"-h"}, Kind::Help, 0, usage},
        {{"--version"}, Kind::Version, 0, version},
        {{"-v"}, Kind::Version, 0, version},
        {{"--version", "--help"}, Kind::Help, 0, usage},
        // Qt's own options go on to Qt.
        {{"-platform", "offscreen"}, Kind::Run, 0, ""},
        {{"-style", "fusion", "-reverse"}, Kind::Run, 0, ""},
        {{"--frob"},
         Kind::UsageError,
         64,
         "tamsel: unknown option '--frob'; see 'tamsel --help'\n" + usage},
        {{"-x"},
         Kind::UsageError,
         64,
         "tamsel: unknown option '-x'; see 'tamsel --help'\n" + usage},
        {{"-frob=1"},
         Kind::UsageError,
         64,
         "tamsel: unknown option '-frob'; see 'tamsel --help'\n" + usage},
        {{"serial"},
         Kind::UsageError,
         64,
         "tamsel: 'serial' is not an option, and the program takes no other arguments; see "
         "'tamsel --help'\n" +
             usage},
        {{"-platform"}, Kind::UsageError, 64, "tamsel: Missing value after '-platform'."},
        {{"--all-bridges"}, Kind::Run, 0, ""},
        {{"--all-bridges=1"}, Kind::UsageError, 64, "tamsel: Unexpected value after"},
    };
    for (const Case& c : cases) {
        const app::CommandLineAnswer answer =
            app::ParseCommandLine(QStringList{"/usr/bin/tamsel"} + c.arguments, kProgram);
        const std::string line = c.arguments.join(' ').toStdString();
        EXPECT_EQ(answer.kind, c.kind) << line;
        EXPECT_EQ(answer.exitStatus, c.status) << line;
        EXPECT_TRUE(c.text.isEmpty() || answer.text.startsWith(c.text))
            << line << ": " << answer.text.toStdString();
        if (c.kind == Kind::Run) {
            EXPECT_EQ(answer.text, "") << line;
        }
        // Only the option opens the All Bridges window.
        EXPECT_EQ(answer.allBridges, c.kind == Kind::Run && c.arguments.contains("--all-bridges"))
            << line;
    }
}

TEST(DialogStart, AFailedDisplayIsNamedAsTheEnvironmentNamesIt) {
    struct Case {
        std::map<std::string, std::string> environment;
        QString named;
    };
    // The variables come in the message's own order, not the map's, which would put
    // QT_QPA_PLATFORM before WAYLAND_DISPLAY. A variable set to an empty value counts as not
    // named.
    const std::vector<Case> cases = {
        {{{"DISPLAY", ":7"}}, "(DISPLAY=:7)"},
        {{{"WAYLAND_DISPLAY", "wayland-1"}}, "(WAYLAND_DISPLAY=wayland-1)"},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "wayland"}},
         "(DISPLAY=:0, WAYLAND_DISPLAY=wayland-0, QT_QPA_PLATFORM=wayland)"},
        {{{"DISPLAY", ""}}, "(none named)"},
    };
    for (const Case& c : cases) {
        // Stands in for getenv, with nullptr for an unset variable, so the test leaves its own
        // environment alone. The pointers belong to the case's map, which outlives the call.
        const QString message = app::DisplayFailureMessage([&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(message, "cannot start: the display could not be opened " + c.named +
                               "; check that the display server runs and that this user may "
                               "use it, or run it on a desktop session");
    }
}

struct ProgramRun {
    // Stays -1 for a run that gave no exit code of its own.
    int status = -1;
    QString out;
    QString err;
};

// A program started as from a shell without a desktop: no display at all
// unless the case names one.
ProgramRun Start(const char* program, const QStringList& arguments,
                 const std::map<QString, QString>& environment = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Cleared before the case's values go in, so that those win; the rest of the environment is
    // inherited.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QLatin1String(name));
    }
    for (const auto& [name, value] : environment) {
        env.insert(name, value);
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QString::fromLocal8Bit(program), arguments);
    // Waits up to 20 seconds. EXPECT is used because ASSERT cannot return from a function that has
    // a result; a program that did not start or finish is still recorded as a failure.
    EXPECT_TRUE(process.waitForFinished(20000)) << program;
    // A crash becomes -1, which none of the tests expects, so it cannot pass for a refusal with 1
    // or 64.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

// What to start, and the name the program must use for itself in its texts.
struct Program {
    const char* path;
    QString name;
};
const Program kPrograms[] = {{TAMSEL, "tamsel"}, {TAMSEL_DEMO, "tamsel-demo"}};

TEST(DialogPrograms, AnswerHelpAndVersionOnStandardOutputWithoutADisplay) {
    for (const Program& p : kPrograms) {
        const ProgramRun help = Start(p.path, {"--help"});
        EXPECT_EQ(help.status, 0) << p.path;
        EXPECT_TRUE(
            help.out.startsWith("Usage: " + p.name + " [--help] [--version] [--all-bridges]\n\n"))
            << help.out.toStdString();
        EXPECT_TRUE(help.out.contains("-v, --version")) << help.out.toStdString();
        EXPECT_EQ(help.err, "");

        const ProgramRun version = Start(p.path, {"--version"});
        EXPECT_EQ(version.status, 0) << p.path;
        EXPECT_EQ(version.out, p.name + " " + ONDARO_VERSION + "\n");
        EXPECT_EQ(version.err, "");
    }
}

TEST(DialogPrograms, RefuseAnUnknownOptionWithTheUsageAndStatus64) {
    for (const Program& p : kPrograms) {
        const ProgramRun run = Start(p.path, {"--frob"});
        EXPECT_EQ(run.status, 64) << p.path;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, p.name + ": unknown option '--frob'; see '" + p.name +
                               " --help'\nUsage: " + p.name +
                               " [--help] [--version] [--all-bridges]\n");
    }
}

TEST(DialogPrograms, EndWithStatus1AndNameADisplayThatCannotBeOpened) {
    for (const Program& p : kPrograms) {
        // No X server answers on this number (its socket would be
        // /tmp/.X11-unix/X65000).
        const ProgramRun run = Start(p.path, {}, {{"DISPLAY", ":65000"}});
        // An abort inside Qt would arrive here as -1, so 1 means that the program ended by itself.
        EXPECT_EQ(run.status, 1) << p.path << " said: " << run.err.toStdString();
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.contains(p.name + ": cannot start: the display could not be opened "
                                              "(DISPLAY=:65000)"))
            << run.err.toStdString();
        // Qt's own text for a platform plugin that fails to start advises reinstalling the
        // application; the user is to get the program's message without it.
        EXPECT_FALSE(run.err.contains("Reinstalling")) << run.err.toStdString();
    }
}

TEST(DialogPrograms, SayWhatIsMissingWithoutAnyDisplay) {
    for (const Program& p : kPrograms) {
        const ProgramRun run = Start(p.path, {});
        EXPECT_EQ(run.status, 1) << p.path;
        // The whole of standard error is compared, so nothing else may be written there. The
        // wording comes from the same function the test links, so this checks that it is used, not
        // what it says.
        EXPECT_EQ(run.err, p.name + ": " + app::NoDisplayMessage() + "\n");
    }
}

// The one version of the build, as every program, the package and the
// software centre tell it.
TEST(Versions, AgreeInEveryProgramThePackageAndTheMetainfo) {
    const QString version = QLatin1String(ONDARO_VERSION);
    // Exactly three numbers: "1.2.3" passes, "1.2" and "1.2.3-rc1" do not.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+$").match(version).hasMatch())
        << ONDARO_VERSION;
    EXPECT_EQ(Start(TAMSEL_CLI, {"--version"}).out, "tamsel-cli " + version + "\n");
    for (const Program& p : kPrograms) {
        EXPECT_EQ(Start(p.path, {"--version"}).out, p.name + " " + version + "\n");
    }

    QFile changelog(QStringLiteral(ONDARO_SOURCE_DIR "/debian/changelog"));
    ASSERT_TRUE(changelog.open(QIODevice::ReadOnly));
    // A Debian changelog has its newest entry first, so the first line is enough. The closing
    // bracket is part of the match: with version 1.2.3, an entry for "1.2.3-1" fails.
    EXPECT_TRUE(changelog.readLine().startsWith(("ondaro (" + version + ")").toUtf8()));

    QFile metainfo(QStringLiteral(ONDARO_BINARY_DIR "/res/org.ondaro.tamsel.metainfo.xml"));
    ASSERT_TRUE(metainfo.open(QIODevice::ReadOnly));
    // The release may stand anywhere in the file. The closing quote keeps 1.2.3 from matching an
    // entry for 1.2.30.
    EXPECT_TRUE(metainfo.readAll().contains(("<release version=\"" + version + "\"").toUtf8()));
}

} // namespace
