// Arbitrary words on tamsel-cli's command line: the parser must answer every
// one with an error, help, the version or a whole invocation, and never
// crash or hang. The words are the input split at NUL bytes, as argv is.
#include "cli/CliOptions.h"
#include "core/AddressCheck.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// An address the parser takes is written one way only: no leading zeros,
// so printing its octets gives the text back.
void CheckAddress(const std::optional<QString>& text) {
    if (!text) {
        return;
    }
    const std::optional<core::Octets> octets = core::parseAddress(*text);
    if (!octets) {
        return;
    }
    QString dotted = *text;
    dotted.replace(QLatin1Char(','), QLatin1Char('.'));
    Check(dotted == QStringLiteral("%1.%2.%3.%4")
                        .arg((*octets)[0])
                        .arg((*octets)[1])
                        .arg((*octets)[2])
                        .arg((*octets)[3]),
          "a taken address prints back as typed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    QStringList words;
    for (const QByteArray& word :
         QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
             .split('\0')) {
        words.append(QString::fromLocal8Bit(word));
    }
    const cli::ParsedCommandLine parsed = cli::parseCommandLine(words);
    const cli::Invocation& inv = parsed.invocation;
    if (!parsed.error.isEmpty() || inv.help || inv.version) {
        Check(!cli::helpText(inv.command).isEmpty(), "help for any command");
        return 0;
    }
    Check(inv.command != cli::Command::None, "a command, or an error");
    Check(inv.demoBridges >= 0 && inv.demoBridges <= 256, "demo bridges within bounds");
    Check(inv.jobs >= 0 && inv.jobs <= 1024, "jobs within bounds");
    Check(inv.timeoutMs >= 0, "a timeout of no negative length");
    Check(!inv.durationMs || *inv.durationMs >= 0, "a duration of no negative length");
    if (inv.command == cli::Command::Set) {
        Check(inv.ip || inv.mask || inv.gateway || inv.dhcp, "set has something to set");
    }
    if (inv.command == cli::Command::Apply) {
        Check(!inv.file.isNull(), "apply has a file");
    } else if (inv.command != cli::Command::List) {
        Check(!inv.serial.isNull(), "a serial number where the command needs one");
    }
    CheckAddress(inv.ip);
    CheckAddress(inv.mask);
    CheckAddress(inv.gateway);
    return 0;
}
