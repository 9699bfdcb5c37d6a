#include "cli/CliOptions.h"

#include <array>
#include <cmath>
#include <functional>

namespace cli {

namespace {

struct CommandInfo {
    Command command;
    const char* name;
    // Words after the command that are not options, in order.
    int positionals;
    const char* usage;
    const char* help;
};

constexpr std::array kCommands = {
    CommandInfo{Command::List, "list", 0, "list [--json]",
                "Lists the attached bridges: serial number, product and device path.\n"
                "  --json   one JSON object per line\n"},
    CommandInfo{Command::Get, "get", 1, "get SERIAL [--json] [--timeout S]",
                "Connects to the bridge, asks the device for its network settings and prints\n"
                "its IP address, MAC address, subnet mask, gateway and DHCP mode.\n"
                "  --json        one JSON object\n"
                "  --timeout S   seconds to wait for the answers after the last question "
                "(default 3)\n"},
    CommandInfo{Command::Set, "set", 1,
                "set SERIAL [--ip A.B.C.D] [--mask A.B.C.D] [--gateway A.B.C.D] [--dhcp on|off]\n"
                "           [--force] [--no-verify] [--dry-run] [--timeout S]",
                "Writes the given settings to the device, in the order DHCP, IP address, subnet\n"
                "mask, gateway, then reads them back and compares. Settings not given are left\n"
                "as the device has them; DHCP is sent only when --dhcp is given. A mask that is\n"
                "not a run of ones, a gateway outside the subnet, or an IP that is the subnet's\n"
                "network or broadcast address is refused; once the device's settings are read,\n"
                "and before anything is sent, the same checks run with its own values where\n"
                "none is given (a new IP whose subnet leaves its gateway outside, say).\n"
                "  --force       send such values all the same\n"
                "  --no-verify   do not read the settings back\n"
                "  --dry-run     print the command lines and send nothing\n"
                "  --timeout S   seconds to wait for each read's answers (default 3)\n"},
    CommandInfo{Command::Apply, "apply", 1,
                "apply FILE.csv [--jobs N] [--report FILE.jsonl] [--resume FILE.jsonl] [--force]",
                "Sets many devices from a CSV file whose header names the columns serial, ip,\n"
                "mask, gateway and dhcp, in any order; only serial is needed. A column left out\n"
                "or an empty cell leaves that setting as the device has it; dhcp is on or off.\n"
                "The whole file is checked before anything is sent, and every problem is told:\n"
                "a serial number or an IP address twice, a mask that is not a run of ones, a\n"
                "gateway outside the subnet, an IP that is the network or broadcast address.\n"
                "Bridges are worked in parallel, each set and read back; a line is printed per\n"
                "bridge as it ends (ok, not found, no answer, differs, failed midway, refused,\n"
                "unconfirmed), and last \"N ok, M failed\". The exit code is the worst of the\n"
                "rows'.\n"
                "  --jobs N          at most N bridges at once (default: all)\n"
                "  --report FILE     one JSON object per bridge, one per line\n"
                "  --resume FILE     skip the rows that this report shows ok with the same plan\n"
                "  --force           send a plan whose only problems are duplicates and subnets\n"},
    CommandInfo{Command::Inventory, "inventory", 0,
                "inventory [--csv|--json] [--jobs N] [--timeout S]",
                "Reads every attached bridge's device at once and prints a plan for apply: the\n"
                "header serial,ip,mask,gateway,dhcp and a row per device. A device that does not\n"
                "answer gets a row with empty cells and a message on stderr (exit code 75).\n"
                "  --csv         the plan as CSV (the default)\n"
                "  --json        one JSON object per device instead, as get --json prints it\n"
                "  --jobs N      at most N bridges at once (default: all)\n"
                "  --timeout S   seconds to wait for the answers (default 3)\n"},
    CommandInfo{Command::Monitor, "monitor", 1, "monitor SERIAL [--hex] [--duration S]",
                "Connects and prints what the bridge receives as it arrives, until the duration\n"
                "ends or Ctrl-C.\n"
                "  --hex          a hex dump, 16 bytes a line, instead of text lines\n"
                "  --duration S   stop after S seconds\n"},
    CommandInfo{Command::Send, "send", 2, "send SERIAL TEXT [--hex] [--no-cr]",
                "Sends one line to the device: the text and a carriage return, then waits 25 ms\n"
                "per character as the device needs.\n"
                "  --hex     TEXT is hex bytes: each group between spaces or commas is one\n"
                "            byte of one or two digits (1,2,3 or 0A FF), or whole pairs (0AFF)\n"
                "  --no-cr   no carriage return after the text\n"},
    CommandInfo{Command::Doctor, "doctor", 1,
                "doctor [SERIAL] [--json] [--loopback] [--report FILE] [--timeout S]",
                "Checks a bridge (or every attached one): that it is found and may be opened,\n"
                "its report descriptor, its chip, and the device's answers; one line per check,\n"
                "ok, warn or fail, with what was seen and what to do. Never changes the\n"
                "device's settings. Exit code 0 when nothing failed, else the worst of 77, 75,\n"
                "74, 69.\n"
                "  --json          all of it as one JSON object instead of the lines\n"
                "  --loopback      the bridge's TX is wired to its RX: send 64 KiB through it\n"
                "                  instead of asking the device\n"
                "  --report FILE   write all of it as JSON, with the versions, to send to us\n"
                "  --timeout S     seconds to wait for the device's answers after the last\n"
                "                  question (default 3)\n"},
};

const CommandInfo* findCommand(const QString& name) {
    for (const CommandInfo& info : kCommands) {
        if (name == QLatin1String(info.name)) {
            return &info;
        }
    }
    return nullptr;
}

const CommandInfo* infoOf(Command command) {
    for (const CommandInfo& info : kCommands) {
        if (info.command == command) {
            return &info;
        }
    }
    return nullptr;
}

// Seconds as typed, to whole milliseconds; nothing for a bad number.
std::optional<int> parseSeconds(const QString& text) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 24 * 3600) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(seconds * 1000));
}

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
    return given ? QStringLiteral("%1 takes %2, not \"%3\"").arg(option, wanted, *given)
                 : QStringLiteral("%1 takes %2").arg(option, wanted);
}

constexpr int kMaxDemoBridges = 256;
constexpr int kMaxJobs = 1024;

} // namespace

QString helpText(Command command) {
    if (const CommandInfo* info = infoOf(command)) {
        return QStringLiteral(
                   "Usage: tamsel-cli [--demo [--demo-bridges N] [--demo-stream]] %1\n\n%2")
            .arg(QString::fromLatin1(info->usage), QString::fromLatin1(info->help));
    }
    QString text = QStringLiteral(
        "Usage: tamsel-cli [--demo [--demo-bridges N] [--demo-stream]] COMMAND [OPTIONS]\n\n"
        "Sets up the network interface of XKV devices over their USB bridge.\n\n"
        "Commands:\n");
    for (const CommandInfo& info : kCommands) {
        text += QStringLiteral("  %1\n").arg(QString::fromLatin1(info.usage));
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
    const CommandInfo* info = findCommand(arguments[i]);
    if (!info) {
        return fail(QStringLiteral("unknown command '%1'").arg(arguments[i]));
    }
    inv.command = info->command;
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
        const auto value = [&]() -> std::optional<QString> {
            if (attached) {
                return attached;
            }
            if (i + 1 < arguments.size()) {
                return arguments[++i];
            }
            return std::nullopt;
        };
        const Command c = inv.command;
        const auto flag = [&](bool allowed, bool& target) {
            if (!allowed || attached) {
                return false;
            }
            target = true;
            return true;
        };
        bool known = true;
        if (word == QLatin1String("--help")) {
            inv.help = true;
            return parsed;
        } else if (word == QLatin1String("--json")) {
            known = flag(c == Command::List || c == Command::Get || c == Command::Inventory ||
                             c == Command::Doctor,
                         inv.json);
        } else if (word == QLatin1String("--csv")) {
            known = flag(c == Command::Inventory, inv.csv);
        } else if (word == QLatin1String("--force")) {
            known = flag(c == Command::Apply || c == Command::Set, inv.force);
        } else if (word == QLatin1String("--hex")) {
            known = flag(c == Command::Monitor || c == Command::Send, inv.hex);
        } else if (word == QLatin1String("--no-cr")) {
            known = flag(c == Command::Send, inv.noCr);
        } else if (word == QLatin1String("--loopback")) {
            known = flag(c == Command::Doctor, inv.loopback);
        } else if (word == QLatin1String("--no-verify")) {
            known = flag(c == Command::Set, inv.noVerify);
        } else if (word == QLatin1String("--dry-run")) {
            known = flag(c == Command::Set, inv.dryRun);
        } else if (word == QLatin1String("--timeout") &&
                   (c == Command::Get || c == Command::Set || c == Command::Inventory ||
                    c == Command::Doctor)) {
            const std::optional<QString> text = value();
            const auto ms = parseSeconds(text.value_or(QString()));
            if (!ms) {
                return fail(wrongValue(word, QStringLiteral("a number of seconds"), text));
            }
            inv.timeoutMs = *ms;
        } else if (word == QLatin1String("--duration") && c == Command::Monitor) {
            const std::optional<QString> text = value();
            inv.durationMs = parseSeconds(text.value_or(QString()));
            if (!inv.durationMs) {
                return fail(wrongValue(word, QStringLiteral("a number of seconds"), text));
            }
        } else if (word == QLatin1String("--jobs") &&
                   (c == Command::Apply || c == Command::Inventory)) {
            const std::optional<QString> text = value();
            const auto jobs = parseCount(text.value_or(QString()), 1, kMaxJobs);
            if (!jobs) {
                return fail(
                    wrongValue(word, QStringLiteral("a number from 1 to %1").arg(kMaxJobs), text));
            }
            inv.jobs = *jobs;
        } else if (word == QLatin1String("--report") &&
                   (c == Command::Apply || c == Command::Doctor)) {
            const auto file = value();
            if (!file || file->isEmpty()) {
                return fail(QStringLiteral("--report takes a file name"));
            }
            inv.reportFile = *file;
        } else if (word == QLatin1String("--resume") && c == Command::Apply) {
            const auto file = value();
            if (!file || file->isEmpty()) {
                return fail(QStringLiteral("--resume takes the file name of a report"));
            }
            inv.resumeFile = *file;
        } else if (c == Command::Set &&
                   (word == QLatin1String("--ip") || word == QLatin1String("--mask") ||
                    word == QLatin1String("--gateway") || word == QLatin1String("--dhcp"))) {
            const auto text = value();
            if (!text) {
                return fail(QStringLiteral("%1 takes a value").arg(word));
            }
            std::optional<QString>& target = word == QLatin1String("--ip")        ? inv.ip
                                             : word == QLatin1String("--mask")    ? inv.mask
                                             : word == QLatin1String("--gateway") ? inv.gateway
                                                                                  : inv.dhcp;
            target = *text;
        } else {
            known = false;
        }
        if (!known && (word == QLatin1String("--demo") || word == QLatin1String("--demo-bridges") ||
                       word == QLatin1String("--demo-stream"))) {
            const QString typed =
                word == QLatin1String("--demo-bridges") ? word + QStringLiteral(" N") : word;
            return fail(QStringLiteral("%1 goes before the command: tamsel-cli %2 %3 ...")
                            .arg(word, typed, QString::fromLatin1(info->name)));
        }
        if (!known) {
            return fail(QStringLiteral("'%1' is not an option of '%2'")
                            .arg(arguments[i], QString::fromLatin1(info->name)));
        }
    }
    // The doctor's serial number may be left out: then it checks every bridge.
    const bool optionalLeftOut = inv.command == Command::Doctor && positionals.isEmpty();
    if (positionals.size() != info->positionals && !optionalLeftOut) {
        return fail(
            QStringLiteral("'%1' takes %2 (see 'tamsel-cli %1 --help')")
                .arg(QString::fromLatin1(info->name),
                     QString::fromLatin1(info->usage).section(QLatin1Char(' '), 1).simplified()));
    }
    if (inv.command == Command::Apply) {
        inv.file = positionals.value(0);
    } else if (info->positionals >= 1) {
        inv.serial = positionals.value(0);
        inv.text = positionals.value(1);
    }
    if (inv.json && inv.csv) {
        return fail(QStringLiteral("--csv and --json exclude each other"));
    }
    if (inv.command == Command::Set && !inv.ip && !inv.mask && !inv.gateway && !inv.dhcp) {
        return fail(QStringLiteral("'set' needs at least one of --ip, --mask, --gateway, --dhcp"));
    }
    return parsed;
}

} // namespace cli
