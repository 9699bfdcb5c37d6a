// tamsel-cli: the same core as the dialog, for scripts and batches.
#include "bridge/HidTransport.h"
#include "bridge/HostLocale.h"
#include "cli/CliOptions.h"
#include "cli/RawTraffic.h"
#include "cli/doctor/DoctorMain.h"
#include "core/AddressCheck.h"
#include "core/DeviceList.h"
#include "core/SubnetCheck.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"
#include "sim/LineStreamer.h"
#include "tray/Apply.h"
#include "tray/ApplyRun.h"
#include "tray/CsvBatch.h"
#include "tray/ExitCodes.h"
#include "tray/Inventory.h"
#include "tray/Provisioning.h"
#include "tray/Shown.h"

#include <ondaro/Version.h>

#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace cli;

namespace {

using Clock = std::chrono::steady_clock;

// The first failed write to standard output, as errno told it; 0 while
// all went out. Data that did not arrive is a failure a script must see.
std::atomic<int> g_stdoutErrno{0};

void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    errno = 0;
    const std::size_t written =
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    if ((written != static_cast<std::size_t>(bytes.size()) || std::fflush(stream) != 0) &&
        stream == stdout) {
        int expected = 0;
        g_stdoutErrno.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    }
}

void out(const QString& text) {
    write(stdout, text);
}

void err(const QString& text) {
    write(stderr, QStringLiteral("tamsel-cli: ") + text + QLatin1Char('\n'));
}

int fail(int code, const QString& message) {
    err(message);
    return code;
}

// The emulated bench of --demo, in place of the real bridges while it lives.
class DemoBench {
public:
    DemoBench(int bridges, bool stream) {
        if (bridges == 0) {
            m_bench = sim::Bench::MakeDefault();
        } else {
            m_bench = std::make_unique<sim::Bench>();
            for (int i = 0; i < bridges; ++i) {
                m_bench->addBridgeWithNextSerial(true);
            }
        }
        m_transport = std::make_unique<sim::EmulatorTransport>(*m_bench);
        bridge::SetHidTransport(m_transport.get());
        for (std::size_t i = 0; stream && i < m_bench->size(); ++i) {
            m_streamers.push_back(std::make_unique<sim::LineStreamer>(m_bench->at(i)));
        }
    }
    ~DemoBench() {
        m_streamers.clear();
        bridge::SetHidTransport(nullptr);
    }
    DemoBench(const DemoBench&) = delete;
    DemoBench& operator=(const DemoBench&) = delete;

    const sim::Bench& bench() const { return *m_bench; }
    bridge::HidTransport& transport() const { return *m_transport; }

private:
    std::unique_ptr<sim::Bench> m_bench;
    std::unique_ptr<sim::EmulatorTransport> m_transport;
    std::vector<std::unique_ptr<sim::LineStreamer>> m_streamers;
};

int runList(const Invocation& inv) {
    const std::vector<core::BridgeListing> bridges = core::listBridges();
    // A script reads the empty output as it is; a person is told why.
    if (bridges.empty() && isatty(STDERR_FILENO) != 0) {
        err(QStringLiteral("no bridge found. Check that it is plugged in; if it is, %1. To try "
                           "without hardware: tamsel-cli --demo list")
                .arg(QLatin1String(tray::kUdevHint)));
    }
    for (const core::BridgeListing& b : bridges) {
        if (inv.json) {
            out(tray::jsonLine({{QStringLiteral("serial"), tray::printable(b.serialNumber)},
                                {QStringLiteral("product"), tray::printable(b.product)},
                                {QStringLiteral("path"), tray::printable(b.path)}}));
        } else {
            out(QStringLiteral("%1\t%2\t%3\n")
                    .arg(tray::printable(b.serialNumber), tray::printable(b.product),
                         tray::printable(b.path)));
        }
    }
    return tray::kExitOk;
}

int runGet(const Invocation& inv) {
    const tray::Outcome outcome = tray::getSettings(inv.serial, inv.timeoutMs);
    const protocol::ResponseFields& shown = outcome.before;
    QJsonObject object = tray::settingsObject(shown, outcome.beforeUnreadable);
    object.insert(QStringLiteral("serial"), tray::printable(inv.serial));
    out(inv.json ? tray::jsonLine(object) : tray::settingsText(shown));
    return outcome.exitCode == tray::kExitOk ? tray::kExitOk
                                             : fail(outcome.exitCode, outcome.message);
}

// Checks the values of set before anything is opened or sent.
std::optional<core::NetworkChanges> changesOf(const Invocation& inv, QString& error) {
    core::NetworkChanges changes;
    struct Field {
        const char* option;
        const std::optional<QString>* value;
        QString* target;
    };
    const std::array<Field, 3> fields = {Field{"--ip", &inv.ip, &changes.ip},
                                         Field{"--mask", &inv.mask, &changes.mask},
                                         Field{"--gateway", &inv.gateway, &changes.gateway}};
    for (const auto& [option, field, target] : fields) {
        const std::optional<QString>& value = *field;
        if (value && !core::isAddress(*value)) {
            error = QStringLiteral("%1 \"%2\" is not an address: give %3, for example "
                                   "192.168.0.10")
                        .arg(QLatin1String(option), tray::printable(*value), core::addressRule());
            return std::nullopt;
        }
        *target = value.value_or(QString());
    }
    if (inv.dhcp) {
        changes.dhcpEnabled = tray::parseDhcp(*inv.dhcp);
        if (!changes.dhcpEnabled) {
            error = QStringLiteral("--dhcp \"%1\" is neither on nor off")
                        .arg(tray::printable(*inv.dhcp));
            return std::nullopt;
        }
    }
    return changes;
}

// The values' consistency, with what is given: the device's own values are
// not known before it is opened.
QStringList subnetConflicts(const core::NetworkChanges& changes) {
    const auto address = [](const QString& text) {
        return text.isEmpty() ? std::nullopt : core::parseAddress(text);
    };
    const std::array<const char*, 3> options = {"--ip", "--mask", "--gateway"};
    QStringList conflicts;
    for (const core::SubnetProblem& p : core::subnetProblems(
             address(changes.ip), address(changes.mask), address(changes.gateway))) {
        conflicts.append(
            QStringLiteral("%1 %2 %3")
                .arg(QLatin1String(options[static_cast<std::size_t>(p.field)]), p.value, p.reason));
    }
    return conflicts;
}

int runSet(const Invocation& inv) {
    QString error;
    const std::optional<core::NetworkChanges> changes = changesOf(inv, error);
    if (!changes) {
        return fail(tray::kExitBadValue, error + QStringLiteral("; nothing was sent"));
    }
    if (const QStringList conflicts = subnetConflicts(*changes);
        !conflicts.isEmpty() && !inv.force) {
        for (const QString& conflict : conflicts) {
            err(conflict);
        }
        return fail(tray::kExitBadValue,
                    QStringLiteral("nothing was sent; --force sends the values "
                                   "all the same"));
    }
    if (inv.dryRun) {
        for (const QString& command : core::applyCommands(*changes, core::UnsetDhcp::Leave)) {
            out(command + QLatin1Char('\n'));
        }
        return tray::kExitOk;
    }
    const tray::Outcome outcome =
        tray::setSettings(inv.serial, *changes, !inv.noVerify, inv.timeoutMs, inv.force);
    for (const QString& line : outcome.changes) {
        out(line + QLatin1Char('\n'));
    }
    return outcome.exitCode == tray::kExitOk ? tray::kExitOk
                                             : fail(outcome.exitCode, outcome.message);
}

int runApply(const Invocation& inv) {
    const tray::Progress progress =
        tray::progressPlacement(isatty(STDOUT_FILENO) != 0, isatty(STDERR_FILENO) != 0);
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
                .arg(progress == tray::Progress::WithRows ? count : QString(), serial, state));
        if (progress == tray::Progress::OnStderr) {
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
        {inv.file, inv.reportFile, inv.resumeFile, inv.jobs, inv.timeoutMs, inv.force}, events);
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

int runInventory(const Invocation& inv) {
    QStringList notes;
    const std::vector<tray::InventoryEntry> entries =
        tray::takeInventory(inv.jobs, inv.timeoutMs, notes);
    const tray::InventoryReport report = tray::inventoryReport(entries, inv.json, notes);
    out(report.text);
    for (const QString& note : report.notes) {
        err(note);
    }
    return report.failure.isEmpty() ? report.status : fail(report.status, report.failure);
}

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) {
    g_interrupted = true;
}

int runMonitor(const Invocation& inv) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    tray::Conversation conversation;
    const tray::Outcome opened = conversation.open(inv.serial, false);
    if (opened.exitCode != tray::kExitOk) {
        return fail(opened.exitCode, opened.message);
    }
    QString message;
    const int code =
        monitorBridge(conversation, {inv.hex, inv.durationMs}, g_interrupted, out, message);
    return code == tray::kExitOk ? tray::kExitOk : fail(code, message);
}

int runSend(const Invocation& inv) {
    const std::optional<QByteArray> bytes = bytesToSend(inv.text, inv.hex, inv.noCr);
    if (!bytes) {
        const QString why = inv.hex ? QStringLiteral("\"%1\" is not hex bytes (bytes of one or two "
                                                     "digits 0-9, A-F, or runs of pairs, "
                                                     "separated by spaces or commas)")
                                          .arg(tray::printable(inv.text))
                                    : QStringLiteral("the text is empty and --no-cr leaves out "
                                                     "the carriage return");
        return fail(tray::kExitBadValue, why + QStringLiteral("; nothing was sent"));
    }
    const tray::Outcome outcome =
        sendRaw(inv.serial, *bytes, sendPacingMs(inv.text, inv.hex, *bytes));
    return outcome.exitCode == tray::kExitOk ? tray::kExitOk
                                             : fail(outcome.exitCode, outcome.message);
}

int run(const Invocation& inv, const DemoBench* demo) {
    switch (inv.command) {
    case Command::List:
        return runList(inv);
    case Command::Get:
        return runGet(inv);
    case Command::Set:
        return runSet(inv);
    case Command::Apply:
        return runApply(inv);
    case Command::Inventory:
        return runInventory(inv);
    case Command::Monitor:
        return runMonitor(inv);
    case Command::Send:
        return runSend(inv);
    case Command::Doctor:
        return demo ? runDoctorOnBench(inv, demo->bench(), demo->transport(), out, err)
                    : runDoctorOnSystem(inv, out, err);
    case Command::None:
        break;
    }
    return tray::kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    bridge::selectUtf8Ctype();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    const Invocation& inv = parsed.invocation;
    if (!parsed.error.isEmpty()) {
        err(parsed.error + QStringLiteral("; see 'tamsel-cli --help'"));
        return tray::kExitUsage;
    }
    if (inv.help) {
        out(helpText(inv.command));
        return tray::kExitOk;
    }
    if (inv.version) {
        out(QStringLiteral("tamsel-cli %1\n").arg(QLatin1String(ONDARO_VERSION)));
        return tray::kExitOk;
    }
    std::unique_ptr<DemoBench> demo;
    if (inv.demo) {
        demo = std::make_unique<DemoBench>(inv.demoBridges, inv.demoStream);
    }
    const int code = run(inv, demo.get());
    if (std::fflush(stdout) != 0 && g_stdoutErrno == 0) {
        g_stdoutErrno = errno != 0 ? errno : EIO;
    }
    if (const int error = g_stdoutErrno; error != 0) {
        return fail(tray::worseExit(code, tray::kExitIoFailed),
                    QStringLiteral("writing to standard output: %1; what was printed is not "
                                   "whole: check the disk space or the pipe, then run again")
                        .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    return code;
}
