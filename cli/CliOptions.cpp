#include "cli/CliOptions.h"

#include "cli/CommandDefinition.h"

#include <array>
#include <cmath>

namespace cli {

namespace {

// Both limits are used for the check and for the error text, so the message cannot drift from what
// is accepted.
constexpr int kMaxDemoBridges = 256;
constexpr int kMaxJobs = 1024;

struct OptionInfo {
    Option option;
    const char* word;
    // The value's name in the help ("N", "S", "FILE"); nullptr for a flag,
    // which takes none.
    const char* value;
    // The help's words where a command has none of its own.
    const char* help;
};

constexpr std::array kOptions = {
    OptionInfo{Option::Json, "--json", nullptr, nullptr},
    OptionInfo{Option::Csv, "--csv", nullptr, nullptr},
    OptionInfo{Option::Force, "--force", nullptr, nullptr},
    OptionInfo{Option::Hex, "--hex", nullptr, nullptr},
    OptionInfo{Option::NoCr, "--no-cr", nullptr, nullptr},
    OptionInfo{Option::Loopback, "--loopback", nullptr, nullptr},
    OptionInfo{Option::NoVerify, "--no-verify", nullptr, nullptr},
    OptionInfo{Option::DryRun, "--dry-run", nullptr, nullptr},
    OptionInfo{Option::Timeout, "--timeout", "S", nullptr},
    OptionInfo{Option::Duration, "--duration", "S", nullptr},
    OptionInfo{Option::Jobs, "--jobs", "N", "at most N bridges at once (default: all)"},
    OptionInfo{Option::Report, "--report", "FILE", nullptr},
    OptionInfo{Option::Resume, "--resume", "FILE", nullptr},
    OptionInfo{Option::Ip, "--ip", "A.B.C.D", nullptr},
    OptionInfo{Option::Mask, "--mask", "A.B.C.D", nullptr},
    OptionInfo{Option::Gateway, "--gateway", "A.B.C.D", nullptr},
    OptionInfo{Option::Dhcp, "--dhcp", "on|off", nullptr},
};

// infoOf finds an option by its place in the table.
constexpr bool inEnumOrder() {
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        if (static_cast<std::size_t>(kOptions[i].option) != i) {
            return false;
        }
    }
    return true;
}
static_assert(inEnumOrder(), "kOptions lists the options in the order of enum Option");

const OptionInfo& infoOf(Option option) {
    return kOptions[static_cast<std::size_t>(option)];
}

const OptionInfo* optionNamed(const QString& word) {
    for (const OptionInfo& info : kOptions) {
        if (word == QLatin1String(info.word)) {
            return &info;
        }
    }
    return nullptr;
}

// Seconds as typed, to whole milliseconds; nothing for a bad number.
std::optional<int> parseSeconds(const QString& text) {
    bool ok = false;
    // Fractions are taken: "1.5" becomes 1500 ms. An empty text fails the conversion, so callers
    // may pass an empty string for a value that was not given.
    const double seconds = text.toDouble(&ok);
    // A NaN would slip through both comparisons, since each is false for it, hence the test for a
    // finite number. The limit of one day gives at most 86400000 ms, which fits an int.
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 24 * 3600) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(seconds * 1000));
}

// Whole numbers only, with both ends of the range allowed: for 1 to 1024, "1" and "1024" pass
// while "0", "1025", "2.5" and an empty text give nothing.
std::optional<int> parseCount(const QString& text, int min, int max) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// "--jobs takes a number from 1 to 1024, not "0"": what an option wants,
// and what it got when it got anything.
QString wrongValue(const QString& option, const QString& wanted,
                   const std::optional<QString>& given) {
    // An empty value counts as given: "--jobs=" ends in not "", while "--jobs" as the last word
    // gets the shorter text. The arguments go in with one arg() call, so a "%1" in what the user
    // typed is not replaced in turn.
    return given ? QStringLiteral("%1 takes %2, not \"%3\"").arg(option, wanted, *given)
                 : QStringLiteral("%1 takes %2").arg(option, wanted);
}

bool* flagOf(Option option, Invocation& inv) {
    switch (option) {
    case Option::Json:
        return &inv.json;
    case Option::Csv:
        return &inv.csv;
    case Option::Force:
        return &inv.force;
    case Option::Hex:
        return &inv.hex;
    case Option::NoCr:
        return &inv.noCr;
    case Option::Loopback:
        return &inv.loopback;
    case Option::NoVerify:
        return &inv.noVerify;
    case Option::DryRun:
        return &inv.dryRun;
    default:
        return nullptr;
    }
}

// Sets what the option's value stands for; the error when it is no such
// value, else empty.
QString setValue(Option option, const std::optional<QString>& text, Invocation& inv) {
    const QString word = QLatin1String(infoOf(option).word);
    switch (option) {
    case Option::Timeout:
    case Option::Duration: {
        const std::optional<int> ms = parseSeconds(text.value_or(QString()));
        if (!ms) {
            return wrongValue(word, QStringLiteral("a number of seconds"), text);
        }
        if (option == Option::Timeout) {
            inv.timeoutMs = *ms;
        } else {
            inv.durationMs = *ms;
        }
        return {};
    }
    case Option::Jobs: {
        const std::optional<int> jobs = parseCount(text.value_or(QString()), 1, kMaxJobs);
        if (!jobs) {
            return wrongValue(word, QStringLiteral("a number from 1 to %1").arg(kMaxJobs), text);
        }
        inv.jobs = *jobs;
        return {};
    }
    case Option::Report:
    case Option::Resume:
        if (!text || text->isEmpty()) {
            return option == Option::Report ? QStringLiteral("--report takes a file name")
                                            : QStringLiteral("--resume takes the file name of a "
                                                             "report");
        }
        (option == Option::Report ? inv.reportFile : inv.resumeFile) = *text;
        return {};
    case Option::Ip:
    case Option::Mask:
    case Option::Gateway:
    case Option::Dhcp:
        if (!text) {
            return QStringLiteral("%1 takes a value").arg(word);
        }
        (option == Option::Ip        ? inv.ip
         : option == Option::Mask    ? inv.mask
         : option == Option::Gateway ? inv.gateway
                                     : inv.dhcp) = *text;
        return {};
    default:
        return {};
    }
}

} // namespace

QString optionWords(Option option) {
    const OptionInfo& info = infoOf(option);
    return info.value
               ? QStringLiteral("%1 %2").arg(QLatin1String(info.word), QLatin1String(info.value))
               : QLatin1String(info.word);
}

const char* optionHelp(Option option) {
    return infoOf(option).help;
}

ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    ParsedCommandLine parsed;
    Invocation& inv = parsed.invocation;
    const auto fail = [&](const QString& error) {
        parsed.error = error;
        return parsed;
    };

    qsizetype i = 0;
    // Options of the program come before the command.
    for (; i < arguments.size() && arguments[i].startsWith(QLatin1String("--")); ++i) {
        const QString& word = arguments[i];
        if (word == QLatin1String("--demo")) {
            inv.demo = true;
        } else if (word == QLatin1String("--demo-stream")) {
            inv.demo = true;
            inv.demoStream = true;
        } else if (word == QLatin1String("--demo-bridges")) {
            const std::optional<QString> text =
                i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt;
            const auto count = text ? parseCount(*text, 1, kMaxDemoBridges) : std::nullopt;
            if (!count) {
                return fail(wrongValue(
                    word, QStringLiteral("a number from 1 to %1").arg(kMaxDemoBridges), text));
            }
            inv.demo = true;
            inv.demoBridges = *count;
            ++i;
        } else if (word == QLatin1String("--help")) {
            inv.help = true;
            return parsed;
        } else if (word == QLatin1String("--version")) {
            inv.version = true;
            return parsed;
        } else {
            return fail(QStringLiteral("unknown option '%1' before the command").arg(word));
        }
    }
    if (i >= arguments.size()) {
        return fail(QStringLiteral("no command given"));
    }
    const CommandDefinition* definition = findCommand(arguments[i]);
    if (!definition) {
        return fail(QStringLiteral("unknown command '%1'").arg(arguments[i]));
    }
    const QString name = QString::fromLatin1(definition->name);
    inv.command = definition->command;
    ++i;

    QStringList positionals;
    for (; i < arguments.size(); ++i) {
        QString word = arguments[i];
        if (!word.startsWith(QLatin1String("--")) || word == QLatin1String("--")) {
            if (word == QLatin1String("--")) {
                // Everything after "--" is a word, even when it looks like an option.
                positionals += arguments.mid(i + 1);
                break;
            }
            positionals.append(word);
            continue;
        }
        std::optional<QString> attached;
        if (const qsizetype equals = word.indexOf(QLatin1Char('=')); equals > 0) {
            attached = word.mid(equals + 1);
            word.truncate(equals);
        }
        if (word == QLatin1String("--help")) {
            inv.help = true;
            return parsed;
        }
        const OptionInfo* option = optionNamed(word);
        // A flag takes no value, not even an attached one.
        const bool flag = option && !option->value;
        const bool known = option && takes(*definition, option->option) && !(flag && attached);
        if (known && flag) {
            *flagOf(option->option, inv) = true;
            continue;
        }
        if (known) {
            std::optional<QString> value = attached;
            if (!value && i + 1 < arguments.size()) {
                value = arguments[++i];
            }
            if (const QString error = setValue(option->option, value, inv); !error.isEmpty()) {
                return fail(error);
            }
            continue;
        }
        if (word == QLatin1String("--demo") || word == QLatin1String("--demo-bridges") ||
            word == QLatin1String("--demo-stream")) {
            const QString typed =
                word == QLatin1String("--demo-bridges") ? word + QStringLiteral(" N") : word;
            return fail(QStringLiteral("%1 goes before the command: tamsel-cli %2 %3 ...")
                            .arg(word, typed, name));
        }
        return fail(QStringLiteral("'%1' is not an option of '%2'").arg(arguments[i], name));
    }
    const bool leftOut = definition->wordsOptional && positionals.isEmpty();
    if (positionals.size() != static_cast<qsizetype>(definition->words.size()) && !leftOut) {
        return fail(QStringLiteral("'%1' takes %2")
                        .arg(name, QString::fromLatin1(definition->usage)
                                       .section(QLatin1Char(' '), 1)
                                       .simplified()));
    }
    for (std::size_t w = 0; w < definition->words.size(); ++w) {
        inv.*(definition->words[w]) = positionals.value(static_cast<qsizetype>(w));
    }
    if (inv.json && inv.csv) {
        return fail(QStringLiteral("--csv and --json exclude each other"));
    }
    if (definition->check) {
        if (const QString error = definition->check(inv); !error.isEmpty()) {
            return fail(error);
        }
    }
    return parsed;
}

QString helpPointer(Command command) {
    const CommandDefinition* definition = definitionOf(command);
    return definition
               ? QStringLiteral("see 'tamsel-cli %1 --help'").arg(QLatin1String(definition->name))
               : QStringLiteral("see 'tamsel-cli --help'");
}

QString helpText(Command command) {
    if (const CommandDefinition* definition = definitionOf(command)) {
        QString text =
            QStringLiteral("Usage: tamsel-cli [--demo [--demo-bridges N] [--demo-stream]] %1\n\n%2")
                .arg(QString::fromLatin1(definition->usage),
                     QString::fromLatin1(definition->about));
        const QString under =
            QStringLiteral("\n") + QString(definition->helpColumn, QLatin1Char(' '));
        for (const OptionUse& use : definition->options) {
            const char* words = use.help ? use.help : optionHelp(use.option);
            if (!words || words == kUnlisted) {
                continue;
            }
            text += (QStringLiteral("  ") + optionWords(use.option))
                        .leftJustified(definition->helpColumn, QLatin1Char(' ')) +
                    QString::fromLatin1(words).replace(QLatin1Char('\n'), under) +
                    QLatin1Char('\n');
        }
        return text;
    }
    QString text = QStringLiteral(
        "Usage: tamsel-cli [--demo [--demo-bridges N] [--demo-stream]] COMMAND [OPTIONS]\n\n"
        "Sets up the network interface of XKV devices over their USB bridge.\n\n"
        "Commands:\n");
    for (const CommandDefinition* definition : commandDefinitions()) {
        text += QStringLiteral("  %1\n").arg(QString::fromLatin1(definition->usage));
    }
    text += QStringLiteral(
        "\nOptions before the command:\n"
        "  --demo             work on an emulated bench instead of real bridges\n"
        "  --demo-bridges N   the bench has N bridges, serial numbers 1001 upward\n"
        "  --demo-stream      the bench's devices send numbered lines on their own\n"
        "  --help, --version\n\n"
        "'tamsel-cli COMMAND --help' describes one command. Exit codes: 0 done, 64 wrong\n"
        "usage, 65 a bad value, 66 a file that cannot be read, 69 no bridge with that\n"
        "serial number, 74 bridge I/O failed or the output could not be written, 75 no\n"
        "answer in time, 76 the read-back differs, 77 no permission to open the bridge,\n"
        "79 an answer stayed unreadable, so what the device holds is not known.\n");
    return text;
}

} // namespace cli
