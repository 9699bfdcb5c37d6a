#include "cli/doctor/ChipVerdicts.h"

#include "tray/ExitCodes.h"

#include <QJsonArray>
#include <QStringList>

namespace cli::doctor {

namespace {

namespace report = bridge::report;

QString hexBytes(std::span<const uint8_t> bytes) {
    QStringList parts;
    for (const uint8_t byte : bytes) {
        parts.append(QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')));
    }
    return parts.join(QLatin1Char(' '));
}

// Reads two bytes starting at `at`. The bytes 00 04 give 4 with the most significant byte first
// and 1024 the other way round.
uint16_t count16(std::span<const uint8_t> bytes, std::size_t at, bool msbFirst) {
    // A short report gives 0 instead of reading past its end. fifoOrderCheck relies on this, as it
    // takes its counts before it tests the length.
    if (bytes.size() < at + 2) {
        return 0;
    }
    return msbFirst ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1])
                    : static_cast<uint16_t>(bytes[at + 1] << 8 | bytes[at]);
}

QString orderName(bool msbFirst) {
    return msbFirst ? QStringLiteral("most significant byte first")
                    : QStringLiteral("least significant byte first");
}

// QLatin1String only points at the characters, so kSendReportTodo has to live as long as the
// program.
const QLatin1String kSendReport(kSendReportTodo);

// The byte order in which report 0x42's TX count is at or near the FIFO's
// size, the assumed one first.
std::optional<bool> fullOrder(std::span<const uint8_t> status, bool assumedMsbFirst) {
    // If both orders would give a full FIFO, the assumed one wins.
    for (const bool msbFirst : {assumedMsbFirst, !assumedMsbFirst}) {
        const uint16_t count = count16(status, 1, msbFirst);
        // Full means that less than one largest data report would still fit; a FIFO with room for
        // exactly one is not full. The upper bound throws out counts the FIFO cannot hold, which
        // are usually a sign of the wrong order.
        if (count > report::kFifoSize - report::kMaxDataPerReport && count <= report::kFifoSize) {
            return msbFirst;
        }
    }
    return std::nullopt;
}

} // namespace

// Writes the register codes in the usual short form: data bits code 3, parity code 0 and stop bits
// code 0 at 115200 baud give "115200 8N1". Any other stop bits code is shown as 2.
QString configText(const report::UartConfig& config) {
    static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    // Keeps a code read from the chip from indexing past kParity. The table must have an entry for
    // every code up to kMaxParityCode.
    const QChar parity = config.parity <= report::kMaxParityCode
                             ? QLatin1Char(kParity[config.parity])
                             : QLatin1Char('?');
    QString text = QStringLiteral("%1 %2%3%4")
                       .arg(config.baudRate)
                       .arg(5 + config.dataBits)
                       .arg(parity)
                       .arg(config.stopBits == 0 ? QStringLiteral("1") : QStringLiteral("2"));
    if (config.flowControl != 0) {
        text += QStringLiteral(", RTS/CTS");
    }
    return text;
}

Check fifoOrderCheck(std::span<const uint8_t> before, std::span<const uint8_t> after,
                     std::size_t written, bool assumedMsbFirst) {
    const QString name = QStringLiteral("chip.fifo");
    const uint16_t assumed = count16(after, 1, assumedMsbFirst);
    const uint16_t other = count16(after, 1, !assumedMsbFirst);
    const uint16_t beforeAssumed = count16(before, 1, assumedMsbFirst);
    const auto plausible = [&](uint16_t count) { return count <= written; };
    const QJsonObject details{{QStringLiteral("before"), hexBytes(before)},
                              {QStringLiteral("after"), hexBytes(after)},
                              {QStringLiteral("written"), static_cast<int>(written)},
                              {QStringLiteral("assumedOrder"), orderName(assumedMsbFirst)}};
    const QString seen = QStringLiteral("TX FIFO %1 before and %2 after writing %3 bytes "
                                        "(report 0x42 after: %4)")
                             .arg(beforeAssumed)
                             .arg(assumed)
                             .arg(written)
                             .arg(hexBytes(after));
    if (after.size() < report::kUartStatusLength) {
        return fail(name, tray::kExitIoFailed,
                    QStringLiteral("report 0x42 came with %1 bytes, too short for the FIFO "
                                   "counts")
                        .arg(after.size()),
                    kSendReport, details);
    }
    if (plausible(assumed) && assumed > 0 && !plausible(other)) {
        return ok(
            name,
            seen + QStringLiteral(": %1, as the library assumes").arg(orderName(assumedMsbFirst)),
            details);
    }
    if (!plausible(assumed) && plausible(other) && other > 0) {
        // The library takes a count beyond the FIFO as a full FIFO and asks
        // again until it reads empty, which reads the same in either order.
        return warn(name,
                    seen + QStringLiteral(": %1 is more than was written, but read %2 it is %3: "
                                          "the counts come %2, not %4 as the library assumes; "
                                          "the library then takes many counts as a full FIFO "
                                          "and waits until it reads empty, so a write that "
                                          "fills the FIFO (a long send, --loopback) goes out "
                                          "slower than the line allows")
                               .arg(assumed)
                               .arg(orderName(!assumedMsbFirst))
                               .arg(other)
                               .arg(orderName(assumedMsbFirst)),
                    kSendReport, details);
    }
    if (plausible(assumed) && plausible(other)) {
        return warn(name,
                    seen + QStringLiteral(": plausible in either byte order, so the order "
                                          "cannot be told"),
                    QStringLiteral("rerun the doctor; if it stays so, %1").arg(kSendReport),
                    details);
    }
    if (txFifoNearlyFull(after, assumedMsbFirst)) {
        // No byte order makes a full FIFO of a few bytes written.
        return warn(name,
                    seen + QStringLiteral(": the FIFO reads full though only %1 bytes were "
                                          "written after a purge, so the byte order cannot be "
                                          "told")
                               .arg(written),
                    QStringLiteral("rerun the doctor; if it stays so, %1").arg(kSendReport),
                    details);
    }
    const QString implausible =
        seen +
        QStringLiteral(": implausible in either byte order (%1 or %2)").arg(assumed).arg(other);
    if (assumed > report::kFifoSize) {
        // The library would wait for that much to leave before it writes on.
        return fail(name, tray::kExitIoFailed,
                    implausible + QStringLiteral(", and more than the FIFO holds, so the "
                                                 "library's writes would wait for room that is "
                                                 "there"),
                    kSendReport, details);
    }
    return warn(name, implausible + QStringLiteral("; the library goes by its own count then"),
                kSendReport, details);
}

// Looks at both orders, so the assumed one does not change the answer. A true result is a hint,
// not a verdict: chipChecks waits and reads the status again before it calls the chip stuck.
bool txFifoNearlyFull(std::span<const uint8_t> status, bool assumedMsbFirst) {
    return fullOrder(status, assumedMsbFirst).has_value();
}

std::optional<Check> fullFifoCheck(std::span<const uint8_t> purged, std::span<const uint8_t> later,
                                   std::chrono::milliseconds waited, const report::UartConfig& line,
                                   bool assumedMsbFirst) {
    const std::optional<bool> msbFirst = fullOrder(purged, assumedMsbFirst);
    if (!msbFirst || later.size() < report::kUartStatusLength) {
        return std::nullopt;
    }
    const uint16_t first = count16(purged, 1, *msbFirst);
    const uint16_t last = count16(later, 1, *msbFirst);
    // Falling at all, the FIFO drains; past its size, the count is no count.
    if (last < first || last > report::kFifoSize) {
        return std::nullopt;
    }
    QString seen = QStringLiteral("the chip takes no bytes: its TX FIFO stays full, %1 of %2 "
                                  "bytes waiting right after a purge and still %3 after %4 ms, "
                                  "the time the line (%5) takes for %2 bytes")
                       .arg(first)
                       .arg(report::kFifoSize)
                       .arg(last)
                       .arg(waited.count())
                       .arg(configText(line));
    if (*msbFirst != assumedMsbFirst) {
        seen += QStringLiteral(" (the counts read %1)").arg(orderName(*msbFirst));
    }
    seen += QStringLiteral(", so nothing written reaches the device");
    return fail(QStringLiteral("chip.fifo"), tray::kExitIoFailed, seen, noBytesTakenTodo(),
                QJsonObject{{kTakesNoBytes, true},
                            {QStringLiteral("purged"), hexBytes(purged)},
                            {QStringLiteral("later"), hexBytes(later)},
                            {QStringLiteral("waitedMs"), static_cast<qint64>(waited.count())},
                            {QStringLiteral("line"), configText(line)}});
}

Check bytesNotTakenCheck(const QString& name, const QString& what, int timeoutMs) {
    return fail(name, tray::kExitIoFailed,
                QStringLiteral("the chip takes no bytes: %1 was not taken within %2 s, so "
                               "nothing written reaches the device")
                    .arg(what)
                    .arg(timeoutMs / 1000.0),
                noBytesTakenTodo(),
                QJsonObject{{kTakesNoBytes, true}, {QStringLiteral("timeoutMs"), timeoutMs}});
}

QString noBytesTakenTodo() {
    return QStringLiteral("if the device's line uses flow control, check that the device does "
                          "not hold CTS off; otherwise the chip or its firmware is at fault: "
                          "unplug the bridge, plug it in again and rerun the doctor; if it "
                          "stays, %1")
        .arg(kSendReport);
}

// Compares each report's length with the count in its byte 0. A report of 64 bytes with count 5 is
// padded, as 6 would do; one of 6 bytes with count 5 is not.
Check paddingCheck(const std::vector<InputReportSeen>& reports, bool assumedPadded) {
    const QString name = QStringLiteral("chip.padding");
    QJsonArray seenJson;
    int padded = 0;
    int unpadded = 0;
    // Points into `reports`, which stays unchanged here. It is set by the first report that is not
    // full, so null after the loop means that no report could tell anything.
    const InputReportSeen* example = nullptr;
    for (const InputReportSeen& r : reports) {
        seenJson.append(
            QJsonObject{{QStringLiteral("length"), r.length}, {QStringLiteral("count"), r.count}});
        // A full report looks the same either way.
        if (r.count >= static_cast<int>(report::kMaxDataPerReport)) {
            continue;
        }
        // The 1 is the count byte itself. A report shorter than its count promises also lands
        // among the unpadded ones.
        if (r.length > r.count + 1) {
            ++padded;
        } else {
            ++unpadded;
        }
        example = example ? example : &r;
    }
    const QJsonObject details{{QStringLiteral("reports"), seenJson}};
    // Both counters are zero here. An empty list and a list of full reports get different words,
    // because only the first suggests that no device answered.
    if (!example) {
        return warn(name,
                    reports.empty()
                        ? QStringLiteral("no input report came, so padding cannot be told (no "
                                         "device answered the question)")
                        : QStringLiteral("only full input reports came, so padding cannot be "
                                         "told"),
                    QStringLiteral("attach the device, or wire TX to RX and rerun with "
                                   "--loopback"),
                    details);
    }
    const QString exampleText =
        QStringLiteral("%1 bytes for %2 data bytes").arg(example->length).arg(example->count);
    if (padded > 0 && unpadded > 0) {
        return warn(name,
                    QStringLiteral("%1 input reports padded, %2 not (first: %3); the library "
                                   "trusts the count in byte 0, so it works")
                        .arg(padded)
                        .arg(unpadded)
                        .arg(exampleText),
                    kSendReport, details);
    }
    // The mixed case has returned and at least one report was counted, so exactly one counter is
    // above zero and this one test settles it.
    const bool isPadded = padded > 0;
    if (isPadded == assumedPadded) {
        return ok(
            name,
            QStringLiteral("input reports arrive %1 (%2), as assumed")
                .arg(isPadded ? QStringLiteral("padded") : QStringLiteral("unpadded"), exampleText),
            details);
    }
    return warn(name,
                QStringLiteral("input reports arrive %1 (%2), not %3 as assumed; the library "
                               "trusts the count in byte 0, so it works")
                    .arg(isPadded ? QStringLiteral("padded") : QStringLiteral("unpadded"),
                         exampleText,
                         assumedPadded ? QStringLiteral("padded") : QStringLiteral("unpadded")),
                kSendReport, details);
}

// Yields only ok or a warning, so an odd reaction to this rate never counts as a failure of the
// bridge. chipChecks sets the normal line again right afterwards.
Check outOfRangeBaudCheck(bool setTaken, const std::optional<report::UartConfig>& readBack) {
    const QString name = QStringLiteral("chip.baud-out-of-range");
    // QJsonValue has no constructor for unsigned integers; qint64 holds any 32-bit rate without a
    // change of sign.
    QJsonObject details{{QStringLiteral("sent"), static_cast<qint64>(kOutOfRangeBaudRate)},
                        {QStringLiteral("setTaken"), setTaken}};
    if (readBack) {
        details.insert(QStringLiteral("readBack"), static_cast<qint64>(readBack->baudRate));
    }
    // Tested before `readBack`, which chipChecks leaves empty when the Set was not taken; the next
    // test would otherwise blame the reading.
    if (!setTaken) {
        return warn(name,
                    QStringLiteral("the chip stalled the Set of %1 baud; the library refuses "
                                   "such a rate before sending anyway")
                        .arg(kOutOfRangeBaudRate),
                    kSendReport, details);
    }
    if (!readBack) {
        return warn(name,
                    QStringLiteral("after a Set of %1 baud the configuration could not be read "
                                   "back")
                        .arg(kOutOfRangeBaudRate),
                    kSendReport, details);
    }
    // Only the rate decides. The other line settings appear in the text but are not compared.
    if (readBack->baudRate == kOutOfRangeBaudRate) {
        return ok(name,
                  QStringLiteral("%1 baud read back as sent (%2); the library refuses "
                                 "such a rate before sending anyway")
                      .arg(kOutOfRangeBaudRate)
                      .arg(configText(*readBack)),
                  details);
    }
    // A chip that stays at 115200 or picks some rate of its own ends here, with the rate it
    // reports in the message.
    return warn(name,
                QStringLiteral("%1 baud read back as %2, not as sent; the library refuses such "
                               "a rate before sending anyway")
                    .arg(kOutOfRangeBaudRate)
                    .arg(readBack->baudRate),
                kSendReport, details);
}

} // namespace cli::doctor
