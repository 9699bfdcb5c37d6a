// What the dialog programs make of their command line: they take no
// settings of their own, only --help, --version and --all-bridges (which
// opens the All Bridges window beside the dialog), and pass Qt's own
// options on to Qt.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace app {

struct ProgramInfo {
    const char* name;
    // What the program is, in a sentence or two, for --help.
    const char* summary;
};

struct CommandLineAnswer {
    enum class Kind { Run, Help, Version, UsageError };
    Kind kind = Kind::Run;
    // For stdout (help, version) or stderr (usage error); empty to run.
    QString text;
    int exitStatus = 0;
    // To run with the All Bridges window open.
    bool allBridges = false;
};

// arguments as main() has them, the program's name first.
CommandLineAnswer ParseCommandLine(const QStringList& arguments, const ProgramInfo& program);

// Prints the answer and gives the exit status, or nothing when the dialog
// is to run.
std::optional<int> AnswerCommandLine(int argc, char** argv, const ProgramInfo& program);

// Whether a command line that runs asks for the All Bridges window.
bool AllBridgesAsked(int argc, char** argv, const ProgramInfo& program);

} // namespace app
