#include "gui/CommandLine.h"

#include <QCommandLineParser>
#include <cstdio>
#include <ondaro/Version.h>
#include <sysexits.h>

namespace app {
namespace {

// QApplication reads these itself; a user who passes one means Qt.
constexpr const char* kQtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin",      "style",  "stylesheet",
    "display",  "qwindowgeometry",    "qwindowtitle",  "qwindowicon", "session"};
// Keep these apart from the options with a value: if "platform" stood here, the "xcb" of
// "-platform xcb" would be taken for a stray argument and refused.
constexpr const char* kQtFlagOptions[] = {"reverse", "nograb", "dograb", "sync", "widgetcount"};

QString UsageLine(const QString& name) {
    return QStringLiteral("Usage: %1 [--help] [--version] [--all-bridges]").arg(name);
}

QString HelpText(const QString& name, const ProgramInfo& program) {
    return UsageLine(name) + QStringLiteral("\n\n%1\n\n").arg(QString::fromUtf8(program.summary)) +
           QStringLiteral("Options:\n"
                          "  -h, --help      show this help and exit\n"
                          "  -v, --version   show the version and exit\n"
                          "  --all-bridges   open the All Bridges window beside the dialog\n\n"
                          "Qt's own options, such as -platform NAME and -style NAME, are passed "
                          "on to Qt.\n"
                          "See %1(1) for the dialog, its messages and the udev rule.\n")
               .arg(name);
}

} // namespace

CommandLineAnswer ParseCommandLine(const QStringList& arguments, const ProgramInfo& program) {
    const QString name = QString::fromUtf8(program.name);
    QCommandLineParser parser;
    // -platform, not -p -l -a ...: Qt's own options are single-dash words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption allBridges(QStringLiteral("all-bridges"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(allBridges);
    for (const char* option : kQtValueOptions) {
        QCommandLineOption qt(QString::fromLatin1(option), QString(), QStringLiteral("value"));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }
    for (const char* option : kQtFlagOptions) {
        QCommandLineOption qt(QString::fromLatin1(option));
        qt.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt);
    }

    const auto usageError = [&](const QString& what) {
        return CommandLineAnswer{
            CommandLineAnswer::Kind::UsageError,
            QStringLiteral("%1: %2; see '%1 --help'\n%3\n").arg(name, what, UsageLine(name)),
            EX_USAGE};
    };
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Named as typed: the parser keeps the name without its dashes.
            QString typed = QStringLiteral("--") + unknown.first();
            for (const QString& argument : arguments.mid(1)) {
                const QString option = argument.section(QLatin1Char('='), 0, 0);
                const qsizetype dashes = option.startsWith(QLatin1String("--")) ? 2 : 1;
                if (option.startsWith(QLatin1Char('-')) &&
                    QStringView(option).mid(dashes) == unknown.first()) {
                    typed = option;
                    break;
                }
            }
            return usageError(QStringLiteral("unknown option '%1'").arg(typed));
        }
        return usageError(parser.errorText());
    }
    if (parser.isSet(help)) {
        return {CommandLineAnswer::Kind::Help, HelpText(name, program), 0};
    }
    if (parser.isSet(version)) {
        return {CommandLineAnswer::Kind::Version,
                QStringLiteral("%1 %2\n").arg(name, QLatin1String(ONDARO_VERSION)), 0};
    }
    if (!parser.positionalArguments().isEmpty()) {
        return usageError(QStringLiteral("'%1' is not an option, and the program takes no "
                                         "other arguments")
                              .arg(parser.positionalArguments().first()));
    }
    CommandLineAnswer run;
    run.allBridges = parser.isSet(allBridges);
    return run;
}

namespace {
QStringList ArgumentList(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}
} // namespace

bool AllBridgesAsked(int argc, char** argv, const ProgramInfo& program) {
    return ParseCommandLine(ArgumentList(argc, argv), program).allBridges;
}

std::optional<int> AnswerCommandLine(int argc, char** argv, const ProgramInfo& program) {
    const CommandLineAnswer answer = ParseCommandLine(ArgumentList(argc, argv), program);
    if (answer.kind == CommandLineAnswer::Kind::Run) {
        return std::nullopt;
    }
    const QByteArray text = answer.text.toLocal8Bit();
    std::FILE* stream = answer.kind == CommandLineAnswer::Kind::UsageError ? stderr : stdout;
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stream);
    std::fflush(stream);
    return answer.exitStatus;
}

} // namespace app
