// What a command's own file tells of it: its name, the words after it, its
// help, the options it takes and its runner. The parser, the help and the
// dispatch read these; none of them names a command.
#pragma once

#include "cli/CliOptions.h"

#include <QString>
#include <vector>

namespace cli {

class DemoBench;

// What a runner gets besides the command line.
struct RunContext {
    // The emulated bench of --demo, or nullptr for the real bridges.
    const DemoBench* demo = nullptr;
};

// The help's words for an option that a command takes without a line of
// help (set's values, which its usage names).
inline constexpr char kUnlisted[] = "";

struct OptionUse {
    Option option;
    // The help's words for it in this command: nullptr for the option's
    // own, kUnlisted for none. A newline goes on under the words above.
    const char* help = nullptr;
};

struct CommandDefinition {
    Command command;
    const char* name;
    // The words after the command that are not options, in order.
    std::vector<QString Invocation::*> words;
    // True when the words may be left out altogether.
    bool wordsOptional = false;
    const char* usage;
    // The help's text above the options.
    const char* about;
    // The column where the options' help words begin.
    int helpColumn;
    std::vector<OptionUse> options;
    // What is wrong with the words as a whole beyond each one, or empty.
    QString (*check)(const Invocation& inv) = nullptr;
    // The exit status.
    int (*run)(const Invocation& inv, const RunContext& context);
};

// Every command, in the order the help lists them.
const std::vector<const CommandDefinition*>& commandDefinitions();
const CommandDefinition* findCommand(const QString& name);
const CommandDefinition* definitionOf(Command command);
bool takes(const CommandDefinition& definition, Option option);

} // namespace cli
