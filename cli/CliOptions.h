// The command line, read into one plain struct before anything is done.
// Every option's word, what it takes and what it sets are defined here
// once; which command takes which, and the help's words for it, are in
// the command's own file (CommandDefinition).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace cli {

enum class Command { None, List, Get, Set, Apply, Inventory, Monitor, Send, Doctor };

// The options that come after a command.
enum class Option {
    Json,
    Csv,
    Force,
    Hex,
    NoCr,
    Loopback,
    NoVerify,
    DryRun,
    Timeout,
    Duration,
    Jobs,
    Report,
    Resume,
    Ip,
    Mask,
    Gateway,
    Dhcp,
};

struct Invocation {
    bool demo = false;
    // Bridges on the demo bench; 0 keeps the bench's own two.
    int demoBridges = 0;
    // Every demo device talks on its own: numbered lines, as fast as the line goes.
    bool demoStream = false;
    Command command = Command::None;
    bool help = false;
    bool version = false;

    QString serial;
    QString file;
    QString text;
    QString reportFile;
    // A former report of apply: its rows done with the same plan are skipped.
    QString resumeFile;
    bool json = false;
    bool csv = false;
    // Sends values that pass every check of their form but not those of
    // their consistency (duplicates, subnets).
    bool force = false;
    bool hex = false;
    bool noCr = false;
    bool noVerify = false;
    bool dryRun = false;
    // doctor: the bridge's TX is wired to its RX.
    bool loopback = false;
    int timeoutMs = 3000;
    std::optional<int> durationMs;
    // Bridges worked at once (--jobs); 0 means all.
    int jobs = 0;

    // As typed: checked as values later, so that a bad one is told apart
    // from a wrong command line.
    std::optional<QString> ip;
    std::optional<QString> mask;
    std::optional<QString> gateway;
    std::optional<QString> dhcp;
};

struct ParsedCommandLine {
    Invocation invocation;
    // Set when the words are wrong; says what is wrong and where.
    QString error;
};

// Arguments without the program name.
ParsedCommandLine parseCommandLine(const QStringList& arguments);

// Where a wrong command line is sent to read on: the command's own help
// once the command is known, else the program's.
QString helpPointer(Command command);

// The text of --help: the whole program's, or one command's.
QString helpText(Command command);

// The option as a help shows it, "--jobs N", and the help's words for it
// where a command has none of its own; nullptr for an option that has
// none.
QString optionWords(Option option);
const char* optionHelp(Option option);

} // namespace cli
