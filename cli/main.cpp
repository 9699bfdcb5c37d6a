// tamsel-cli: the same core as the dialog, for scripts and batches.
#include "bridge/HidTransport.h"
#include "cli/CliOptions.h"
#include "cli/CsvBatch.h"
#include "cli/DoctorMain.h"
#include "cli/ExitCodes.h"
#include "cli/Output.h"
#include "cli/Provisioning.h"
#include "cli/RawTraffic.h"
#include "core/AddressCheck.h"
#include "core/DeviceList.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"
#include "sim/LineStreamer.h"

#include <ondaro/Version.h>

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace cli;

namespace {

using Clock = std::chrono::steady_clock;

void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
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
                .arg(QLatin1String(kUdevHint)));
    }
    for (const core::BridgeListing& b : bridges) {
        if (inv.json) {
            out(jsonObject({{QStringLiteral("serial"), jsonString(b.serialNumber)},
                            {QStringLiteral("product"), jsonString(b.product)},
                            {QStringLiteral("path"), jsonString(b.path)}}) +
                QLatin1Char('\n'));
        } else {
            out(QStringLiteral("%1\t%2\t%3\n")
                    .arg(printable(b.serialNumber), printable(b.product), printable(b.path)));
        }
    }
    return kExitOk;
}

int runGet(const Invocation& inv) {
    const Outcome outcome = getSettings(inv.serial, inv.timeoutMs);
    const protocol::ResponseFields& shown = outcome.before;
    out(inv.json ? settingsJson(shown) + QLatin1Char('\n') : settingsText(shown));
    return outcome.exitCode == kExitOk ? kExitOk : fail(outcome.exitCode, outcome.message);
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
                        .arg(QLatin1String(option), printable(*value), core::addressRule());
            return std::nullopt;
        }
        *target = value.value_or(QString());
    }
    if (inv.dhcp) {
        changes.dhcpEnabled = parseDhcp(*inv.dhcp);
        if (!changes.dhcpEnabled) {
            error = QStringLiteral("--dhcp \"%1\" is neither on nor off").arg(printable(*inv.dhcp));
            return std::nullopt;
        }
    }
    return changes;
}

int runSet(const Invocation& inv) {
    QString error;
    const std::optional<core::NetworkChanges> changes = changesOf(inv, error);
    if (!changes) {
        return fail(kExitBadValue, error + QStringLiteral("; nothing was sent"));
    }
    if (inv.dryRun) {
        for (const QString& command : core::applyCommands(*changes, core::UnsetDhcp::Leave)) {
            out(command + QLatin1Char('\n'));
        }
        return kExitOk;
    }
    const Outcome outcome = setSettings(inv.serial, *changes, !inv.noVerify, inv.timeoutMs);
    for (const QString& line : outcome.changes) {
        out(line + QLatin1Char('\n'));
    }
    return outcome.exitCode == kExitOk ? kExitOk : fail(outcome.exitCode, outcome.message);
}

QString reportLine(const BatchRow& row, const Outcome& outcome) {
    const bool ok = outcome.exitCode == kExitOk;
    QStringList changes;
    for (const QString& change : outcome.changes) {
        changes.append(jsonString(change));
    }
    return jsonObject({{QStringLiteral("serial"), jsonString(row.serial)},
                       {QStringLiteral("line"), QString::number(row.line)},
                       {QStringLiteral("result"),
                        jsonString(ok ? QStringLiteral("ok") : QStringLiteral("failed"))},
                       {QStringLiteral("exit"), QString::number(outcome.exitCode)},
                       {QStringLiteral("message"), jsonString(outcome.message)},
                       {QStringLiteral("changes"),
                        QLatin1Char('[') + changes.join(QLatin1Char(',')) + QLatin1Char(']')},
                       {QStringLiteral("before"), settingsJson(outcome.before)},
                       {QStringLiteral("after"), settingsJson(outcome.after)}}) +
           QLatin1Char('\n');
}

int runApply(const Invocation& inv) {
    QFile file(inv.file);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(kExitNoInput, QStringLiteral("reading %1: %2; check the file name")
                                      .arg(inv.file, file.errorString()));
    }
    const Batch batch = parseBatch(QString::fromUtf8(file.readAll()));
    if (!batch.error.isEmpty()) {
        return fail(kExitBadValue,
                    QStringLiteral("%1 %2; nothing was sent").arg(inv.file, batch.error));
    }
    std::unique_ptr<QFile> report;
    if (!inv.reportFile.isEmpty()) {
        report = std::make_unique<QFile>(inv.reportFile);
        if (!report->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return fail(kExitNoInput, QStringLiteral("writing the report %1: %2; nothing was sent")
                                          .arg(inv.reportFile, report->errorString()));
        }
    }

    const std::size_t total = batch.rows.size();
    const std::size_t jobs =
        inv.jobs > 0 ? std::min<std::size_t>(static_cast<std::size_t>(inv.jobs), total) : total;
    const bool progress = isatty(STDERR_FILENO) != 0;
    std::atomic<std::size_t> next{0};
    std::mutex outputMutex;
    std::size_t done = 0, ok = 0;
    int worst = kExitOk;

    const auto work = [&] {
        for (std::size_t i = next++; i < total; i = next++) {
            const BatchRow& row = batch.rows[i];
            const Outcome outcome = setSettings(row.serial, row.changes, true, inv.timeoutMs);
            const std::lock_guard lock(outputMutex);
            ++done;
            const bool rowOk = outcome.exitCode == kExitOk;
            ok += rowOk ? 1 : 0;
            worst = worseExit(worst, outcome.exitCode);
            const QString state =
                rowOk
                    ? QStringLiteral("ok")
                    : QStringLiteral("failed (%1): %2").arg(outcome.exitCode).arg(outcome.message);
            out(QStringLiteral("%1 %2\n").arg(printable(row.serial), state));
            if (progress) {
                err(QStringLiteral("[%1/%2] %3 %4")
                        .arg(done)
                        .arg(total)
                        .arg(printable(row.serial),
                             rowOk ? QStringLiteral("ok") : QStringLiteral("failed")));
            }
            if (report) {
                report->write(reportLine(row, outcome).toUtf8());
                report->flush();
            }
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t j = 1; j < jobs; ++j) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    out(QStringLiteral("%1 ok, %2 failed\n").arg(ok).arg(total - ok));
    return worst;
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

    Conversation conversation;
    const Outcome opened = conversation.open(inv.serial, false);
    if (opened.exitCode != kExitOk) {
        return fail(opened.exitCode, opened.message);
    }
    QString message;
    const int code =
        monitorBridge(conversation, {inv.hex, inv.durationMs}, g_interrupted, out, message);
    return code == kExitOk ? kExitOk : fail(code, message);
}

int runSend(const Invocation& inv) {
    const std::optional<QByteArray> bytes = bytesToSend(inv.text, inv.hex, inv.noCr);
    if (!bytes) {
        const QString why = inv.hex ? QStringLiteral("\"%1\" is not hex bytes (bytes of one or two "
                                                     "digits 0-9, A-F, or runs of pairs, "
                                                     "separated by spaces or commas)")
                                          .arg(printable(inv.text))
                                    : QStringLiteral("the text is empty and --no-cr leaves out "
                                                     "the carriage return");
        return fail(kExitBadValue, why + QStringLiteral("; nothing was sent"));
    }
    Conversation conversation;
    Outcome outcome = conversation.open(inv.serial);
    if (outcome.exitCode == kExitOk) {
        outcome = conversation.sendBytes(*bytes, sendPacingMs(inv.text, inv.hex, *bytes));
    }
    return outcome.exitCode == kExitOk ? kExitOk : fail(outcome.exitCode, outcome.message);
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
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    const Invocation& inv = parsed.invocation;
    if (!parsed.error.isEmpty()) {
        err(parsed.error + QStringLiteral("; see 'tamsel-cli --help'"));
        return kExitUsage;
    }
    if (inv.help) {
        out(helpText(inv.command));
        return kExitOk;
    }
    if (inv.version) {
        out(QStringLiteral("tamsel-cli %1\n").arg(QLatin1String(ONDARO_VERSION)));
        return kExitOk;
    }
    std::unique_ptr<DemoBench> demo;
    if (inv.demo) {
        demo = std::make_unique<DemoBench>(inv.demoBridges, inv.demoStream);
    }
    return run(inv, demo.get());
}
