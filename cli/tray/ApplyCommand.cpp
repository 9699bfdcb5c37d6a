#include "cli/tray/ApplyCommand.h"

#include "cli/Output.h"
#include "tray/ApplyRun.h"
#include "tray/Shown.h"

#include <unistd.h>

namespace cli {

namespace {

int runApply(const Invocation& inv, const RunContext&) {
    const Progress progress =
        progressPlacement(isatty(STDOUT_FILENO) != 0, isatty(STDERR_FILENO) != 0);
    tray::ApplyEvents events;
    events.note = err;
    events.doneBefore = [&](const QJsonObject& done) {
        out(QStringLiteral("%1 ok (in %2)\n")
                .arg(done.value(QStringLiteral("serial")).toString(), inv.resumeFile));
    };
    events.rowEnded = [&](const tray::RowEnded& ended) {
        const tray::Outcome& outcome = ended.outcome;
        const QString state = outcome.result == tray::Result::Ok
                                  ? tray::resultName(outcome.result)
                                  : QStringLiteral("%1 (%2): %3")
                                        .arg(tray::resultName(outcome.result))
                                        .arg(outcome.exitCode)
                                        .arg(outcome.message);
        const QString count = QStringLiteral("[%1/%2] ").arg(ended.done).arg(ended.total);
        const QString serial = tray::printable(ended.row.serial);
        out(QStringLiteral("%1%2 %3\n")
                .arg(progress == Progress::WithRows ? count : QString(), serial, state));
        if (progress == Progress::OnStderr) {
            err(count + QStringLiteral("%1 %2").arg(serial, tray::resultName(outcome.result)));
        }
    };
    // The bridges close after the last row: a close that finds a bridge's
    // transmit buffer undrained tells its last row again, with the verdict.
    events.closedLate = [&](const tray::BatchRow& row, const tray::Outcome&,
                            const tray::Outcome& now) {
        out(QStringLiteral("%1 %2 (%3): %4\n")
                .arg(tray::printable(row.serial), tray::resultName(now.result))
                .arg(now.exitCode)
                .arg(now.message));
    };
    const tray::ApplySummary summary = tray::applyPlan(
        {inv.file, inv.reportFile, inv.resumeFile, inv.jobs, inv.timeoutMs, inv.force, {}}, events);
    if (!summary.ran) {
        return fail(summary.status, summary.failure);
    }
    QString line = QStringLiteral("%1 ok, %2 failed").arg(summary.ok).arg(summary.failed);
    if (summary.okBefore > 0) {
        line += QStringLiteral(", %1 ok before").arg(summary.okBefore);
    }
    out(line + QLatin1Char('\n'));
    if (!summary.failure.isEmpty()) {
        err(summary.failure);
    }
    return summary.status;
}

} // namespace

Progress progressPlacement(bool stdoutIsTerminal, bool stderrIsTerminal) {
    if (stdoutIsTerminal) {
        return Progress::WithRows;
    }
    return stderrIsTerminal ? Progress::OnStderr : Progress::None;
}

const CommandDefinition& applyCommand() {
    static const CommandDefinition definition{
        .command = Command::Apply,
        .name = "apply",
        .words = {&Invocation::file},
        .usage = "apply FILE.csv [--jobs N] [--report FILE.jsonl] [--resume FILE.jsonl] [--force]",
        .about = "Sets many devices from a CSV file whose header names the columns serial, ip,\n"
                 "mask, gateway and dhcp, in any order; only serial is needed. A column left out\n"
                 "or an empty cell leaves that setting as the device has it; dhcp is on or off.\n"
                 "The whole file is checked before anything is sent, and every problem is told:\n"
                 "a serial number or an IP address twice, a mask that is not a run of ones, a\n"
                 "gateway outside the subnet, an IP that is the network or broadcast address.\n"
                 "Bridges are worked in parallel, each set and read back; a line is printed per\n"
                 "bridge as it ends (ok, not found, no answer, differs, failed midway, refused,\n"
                 "unconfirmed), and last \"N ok, M failed\". The exit code is the worst of the\n"
                 "rows'.\n",
        .helpColumn = 20,
        .options = {{Option::Jobs},
                    {Option::Report, "one JSON object per bridge, one per line"},
                    {Option::Resume, "skip the rows that this report shows ok with the same plan"},
                    {Option::Force, "send a plan whose only problems are duplicates and subnets"}},
        .run = runApply,
    };
    return definition;
}

} // namespace cli
