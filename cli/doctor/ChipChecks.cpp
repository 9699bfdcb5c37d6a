#include "cli/doctor/ChipChecks.h"

#include "core/BridgeSession.h"
#include "core/CommandLink.h"
#include "core/DeviceCommands.h"
#include "protocol/DeviceProtocol.h"
#include "tray/ExitCodes.h"
#include "tray/Shown.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace cli::doctor {

namespace {

namespace report = bridge::report;
using Clock = std::chrono::steady_clock;

// How long the answer to the question may take to start, and how long the
// reports of one answer are gathered once it has.
constexpr auto kAnswerWait = std::chrono::milliseconds(1500);
constexpr auto kAnswerTail = std::chrono::milliseconds(150);
constexpr int kReadSliceMs = 10;
// Reports kept for the report; an answer needs a handful.
constexpr std::size_t kMaxReportsKept = 64;
// Reports drained before a check that reads; hidraw queues 64 at most.
constexpr int kMaxDrained = 256;

const QLatin1String kSendReport(kSendReportTodo);

// The raw exchanges of one check run, with what tells a bridge that went
// away from one that refused a request.
class Chip {
public:
    Chip(bridge::HidConnection& connection, const report::ReportLayout& layout)
        : m_connection(connection), m_layout(layout) {}

    bool gone() const { return m_connection.gone(); }

    bool set(std::vector<uint8_t> bytes) {
        const auto declared = m_layout.feature.find(bytes[0]);
        if (report::isOneTimeProgrammable(bytes[0]) || declared == m_layout.feature.end()) {
            return false;
        }
        return m_connection.sendFeatureReport(
                   report::padded(std::move(bytes), declared->second + 1)) > 0;
    }

    std::optional<std::vector<uint8_t>> get(uint8_t id) {
        return bridge::getFeature(m_connection, id);
    }

    std::optional<report::UartConfig> config() {
        const auto bytes = get(report::kUartConfig);
        return bytes ? report::decodeUartConfig(*bytes) : std::nullopt;
    }

    enum class Written { Taken, NotTaken, Failed };
    // NotTaken: the chip did not take a report within the library's write
    // timeout; it stays on its way, as in the kernel.
    Written write(std::span<const uint8_t> data) {
        for (std::vector<uint8_t> piece : report::splitIntoDataReports(data)) {
            const auto declared = m_layout.output.find(piece[0]);
            if (declared == m_layout.output.end()) {
                return Written::Failed;
            }
            const std::vector<uint8_t> sent =
                report::padded(std::move(piece), declared->second + 1);
            const int got = m_connection.write(sent, static_cast<int>(core::kWriteTimeoutMs));
            if (got <= 0) {
                return got == 0 ? Written::NotTaken : Written::Failed;
            }
        }
        return Written::Taken;
    }

    // What is queued already belongs to no question of ours.
    void drain() {
        std::vector<uint8_t> buffer(report::kInputReportSize);
        for (int i = 0; i < kMaxDrained && m_connection.read(buffer, 0) > 0; ++i) {
        }
    }

    std::vector<InputReportSeen> gatherAnswer() {
        std::vector<InputReportSeen> seen;
        std::vector<uint8_t> buffer(report::kInputReportSize);
        Clock::time_point end = Clock::now() + kAnswerWait;
        while (Clock::now() < end) {
            const int got = m_connection.read(buffer, kReadSliceMs);
            if (got < 0) {
                break;
            }
            if (got > 0 && seen.size() < kMaxReportsKept) {
                if (seen.empty()) {
                    end = std::min(end, Clock::now() + kAnswerTail);
                }
                seen.push_back({got, buffer[0]});
            }
        }
        return seen;
    }

private:
    bridge::HidConnection& m_connection;
    const report::ReportLayout& m_layout;
};

Check goneCheck(const QString& name) {
    return fail(name, tray::kExitIoFailed, QStringLiteral("the bridge went away during the check"),
                QStringLiteral("plug it in again and rerun the doctor"));
}

Check refused(Chip& chip, const QString& name, const QString& what) {
    if (chip.gone()) {
        return goneCheck(name);
    }
    return fail(name, tray::kExitIoFailed, QStringLiteral("the chip refused %1").arg(what),
                QStringLiteral("unplug the bridge, plug it in again and retry; if it stays, "
                               "the bridge is faulty or not the part we know"));
}

// After a chip that takes no bytes: the question of the padding check would
// only wait behind it, and the device check still says what comes.
void takingNoBytes(Chip& chip, std::vector<Check>& checks) {
    checks.push_back(warn(QStringLiteral("chip.padding"),
                          QStringLiteral("no question was sent, as the chip takes no bytes, so "
                                         "padding cannot be told"),
                          QStringLiteral("rerun the doctor once the chip takes bytes")));
    chip.set(report::encodeUartEnable(false));
}

const report::UartConfig kLineConfig{core::UartSettings{}.baudRate, core::UartSettings{}.dataBits,
                                     core::UartSettings{}.parity, core::UartSettings{}.stopBits,
                                     core::UartSettings{}.flowControl};

} // namespace

std::vector<Check> chipChecks(bridge::HidConnection& connection,
                              const report::ReportLayout& layout) {
    std::vector<Check> checks;
    Chip chip(connection, layout);
    const auto stop = [&] { return !checks.empty() && checks.back().verdict == Verdict::Fail; };

    // Part number and version.
    {
        const QString name = QStringLiteral("chip.part");
        const auto bytes = chip.get(report::kVersion);
        const auto version = bytes ? report::decodeVersion(*bytes) : std::nullopt;
        if (!version) {
            checks.push_back(refused(chip, name, QStringLiteral("report 0x46 (version)")));
            return checks;
        }
        const QString seen = QStringLiteral("part number 0x%1, version %2")
                                 .arg(version->partNumber, 2, 16, QLatin1Char('0'))
                                 .arg(version->version);
        const QJsonObject details{{QStringLiteral("partNumber"), version->partNumber},
                                  {QStringLiteral("version"), version->version}};
        checks.push_back(
            version->partNumber == report::kPartNumberUart
                ? ok(name, seen, details)
                : warn(name,
                       seen + QStringLiteral(", not 0x%1 of the part we know")
                                  .arg(report::kPartNumberUart, 2, 16, QLatin1Char('0')),
                       kSendReport, details));
    }

    // The UART on, as the library turns it on after opening.
    {
        const QString name = QStringLiteral("chip.enable");
        const bool taken = chip.set(report::encodeUartEnable(true));
        const auto bytes = taken ? chip.get(report::kUartEnable) : std::nullopt;
        const auto enabled = bytes ? report::decodeUartEnable(*bytes) : std::nullopt;
        if (!enabled) {
            checks.push_back(refused(chip, name, QStringLiteral("the UART enable (report 0x41)")));
        } else if (!*enabled) {
            checks.push_back(fail(name, tray::kExitIoFailed,
                                  QStringLiteral("the UART reads back disabled after it was "
                                                 "enabled, so the library cannot open it"),
                                  kSendReport));
        } else {
            checks.push_back(ok(name, QStringLiteral("the UART enabled and read back")));
        }
        if (stop()) {
            return checks;
        }
    }

    // The device's line, set and read back as the library does at open.
    {
        const QString name = QStringLiteral("chip.uart");
        if (!chip.set(report::encodeUartConfig(kLineConfig))) {
            checks.push_back(refused(chip, name, QStringLiteral("the UART configuration")));
            return checks;
        }
        const auto readBack = chip.config();
        if (!readBack) {
            checks.push_back(refused(chip, name, QStringLiteral("a Get of report 0x50")));
            return checks;
        }
        const QJsonObject details{{QStringLiteral("sent"), configText(kLineConfig)},
                                  {QStringLiteral("readBack"), configText(*readBack)}};
        if (*readBack == kLineConfig) {
            checks.push_back(ok(name,
                                QStringLiteral("%1 set and read back").arg(configText(kLineConfig)),
                                details));
        } else {
            checks.push_back(fail(name, tray::kExitIoFailed,
                                  QStringLiteral("%1 set, %2 read back, so the library refuses "
                                                 "to connect (Invalid parameter)")
                                      .arg(configText(kLineConfig), configText(*readBack)),
                                  QStringLiteral("unplug the bridge, plug it in again and retry; "
                                                 "if it stays, %1")
                                      .arg(kSendReport),
                                  details));
            return checks;
        }
    }

    // A rate outside the range: what the chip makes of it. Then the line again.
    {
        report::UartConfig outOfRange = kLineConfig;
        outOfRange.baudRate = kOutOfRangeBaudRate;
        const bool taken = chip.set(report::encodeUartConfig(outOfRange));
        const auto readBack = taken ? chip.config() : std::nullopt;
        if (chip.gone()) {
            checks.push_back(goneCheck(QStringLiteral("chip.baud-out-of-range")));
            return checks;
        }
        checks.push_back(outOfRangeBaudCheck(taken, readBack));
        if (!chip.set(report::encodeUartConfig(kLineConfig)) || chip.config() != kLineConfig) {
            checks.push_back(
                refused(chip, QStringLiteral("chip.uart-restore"),
                        QStringLiteral("to go back to %1").arg(configText(kLineConfig))));
            return checks;
        }
    }

    // The FIFO: whether it empties at all, then its counts at a rate slow
    // enough to catch the bytes waiting.
    {
        const QString name = QStringLiteral("chip.fifo");
        const bool purged = chip.set(report::encodePurge(report::kPurgeTx | report::kPurgeRx));
        const auto before = purged ? chip.get(report::kUartStatus) : std::nullopt;
        if (before && txFifoNearlyFull(*before)) {
            // No write of ours may wait behind such a chip: on USB the next
            // feature request waits behind it too.
            const auto waited = std::chrono::ceil<std::chrono::milliseconds>(
                report::byteTimeOnLine(kLineConfig) * report::kFifoSize);
            std::this_thread::sleep_for(waited);
            const auto later = chip.get(report::kUartStatus);
            if (chip.gone()) {
                checks.push_back(goneCheck(name));
                return checks;
            }
            if (std::optional<Check> full =
                    later ? fullFifoCheck(*before, *later, waited, kLineConfig) : std::nullopt) {
                checks.push_back(std::move(*full));
                takingNoBytes(chip, checks);
                return checks;
            }
        }
        report::UartConfig slow = kLineConfig;
        slow.baudRate = kFifoProbeBaudRate;
        const std::vector<uint8_t> probe(kFifoProbeBytes,
                                         static_cast<uint8_t>(protocol::kCommandEnd));
        const bool slowSet = before && chip.set(report::encodeUartConfig(slow));
        const Chip::Written written = slowSet ? chip.write(probe) : Chip::Written::Failed;
        const bool taken = written == Chip::Written::Taken;
        const auto after = taken ? chip.get(report::kUartStatus) : std::nullopt;
        // The rest of the probe never reaches the line.
        const bool lineBack = chip.set(report::encodePurge(report::kPurgeTx)) &&
                              chip.set(report::encodeUartConfig(kLineConfig));
        // A final CR at the device's rate ends whatever the slow bytes looked
        // like to it; none when the probe was not taken, as it would only
        // wait behind it.
        const Chip::Written ended = taken && lineBack
                                        ? chip.write(std::vector<uint8_t>{probe.front()})
                                        : Chip::Written::Taken;
        const bool statusStalled = purged && !chip.gone() && (!before || (taken && !after));
        const bool notTaken = written == Chip::Written::NotTaken && !chip.gone();
        if (statusStalled) {
            // The library hands a report over only where it knows the FIFO
            // has room, and a chip that will not say leaves it nothing to go by.
            checks.push_back(fail(
                name, tray::kExitIoFailed,
                QStringLiteral("the chip stalled a Get of report 0x42 (UART status), so the FIFO "
                               "counts cannot be read; the library writes only once it knows "
                               "the FIFO has room, so every write to this chip fails"),
                kSendReport));
        } else if (notTaken) {
            checks.push_back(bytesNotTakenCheck(
                name,
                QStringLiteral("the FIFO probe (%1 bytes, written with %2 waiting in the TX FIFO "
                               "after a purge)")
                    .arg(probe.size())
                    .arg(
                        report::decodeUartStatus(*before).value_or(report::UartStatus{}).txWaiting),
                static_cast<int>(core::kWriteTimeoutMs)));
        } else if (!after) {
            checks.push_back(refused(chip, name, QStringLiteral("the FIFO probe")));
            return checks;
        } else {
            checks.push_back(fifoOrderCheck(*before, *after, probe.size()));
        }
        if (!lineBack || ended == Chip::Written::Failed) {
            checks.push_back(refused(
                chip, QStringLiteral("chip.uart-restore"),
                lineBack ? QStringLiteral("the CR that ends the probe")
                         : QStringLiteral("to go back to %1").arg(configText(kLineConfig))));
            return checks;
        }
        if (notTaken) {
            takingNoBytes(chip, checks);
            return checks;
        }
        if (ended == Chip::Written::NotTaken && !chip.gone()) {
            checks.push_back(
                bytesNotTakenCheck(QStringLiteral("chip.uart-restore"),
                                   QStringLiteral("the CR that ends the probe (at %1, after the "
                                                  "probe was taken)")
                                       .arg(configText(kLineConfig)),
                                   static_cast<int>(core::kWriteTimeoutMs)));
            takingNoBytes(chip, checks);
            return checks;
        }
    }

    // Input reports as they come: the answer to one question of the query.
    {
        const QString name = QStringLiteral("chip.padding");
        const QString question =
            core::queryCommand(protocol::Setting::IpAddress) + QLatin1Char(protocol::kCommandEnd);
        const QByteArray bytes = question.toLatin1();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        chip.drain();
        if (chip.write(std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size()))) != Chip::Written::Taken) {
            checks.push_back(refused(chip, name, QStringLiteral("the question's bytes")));
            return checks;
        }
        const std::vector<InputReportSeen> seen = chip.gatherAnswer();
        if (chip.gone()) {
            checks.push_back(goneCheck(name));
            return checks;
        }
        checks.push_back(paddingCheck(seen));
    }
    chip.set(report::encodeUartEnable(false));
    return checks;
}

} // namespace cli::doctor
