#include "cli/RawTraffic.h"

#include "core/CommandLink.h"
#include "core/DeviceList.h"
#include "core/HexDump.h"
#include "core/HexText.h"
#include "core/ReceivePump.h"
#include "protocol/DeviceProtocol.h"
#include "tray/ExitCodes.h"
#include "tray/SharedSerial.h"
#include "tray/Shown.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace cli {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kDumpBytesPerLine = 16;
// The library drains the bridge on a thread of its own, so the monitor can
// take what arrived at the dialog's pace without losing a byte; a faster
// loop only costs wake-ups and smaller writes.
constexpr std::chrono::milliseconds kMonitorPollInterval{50};
} // namespace

std::optional<QByteArray> bytesToSend(const QString& text, bool hex, bool noCr) {
    if (!hex) {
        const QString line = noCr ? text : text + QLatin1Char(protocol::kCommandEnd);
        if (line.isEmpty()) {
            return std::nullopt;
        }
        return protocol::ToAsciiBytes(line);
    }
    // Unlike the dialog's box, which pairs digits by position, a script's
    // groups are read as written: "1,2,3" is three bytes, not 12 03.
    QByteArray bytes;
    const QStringList groups =
        text.split(QRegularExpression(QStringLiteral("[ ,\\r\\n]+")), Qt::SkipEmptyParts);
    for (const QString& group : groups) {
        const bool allDigits = std::all_of(group.begin(), group.end(), protocol::IsHexDigit);
        if (!allDigits || (group.size() > 2 && group.size() % 2 != 0)) {
            return std::nullopt;
        }
        const QString digits = group.size() == 1 ? QLatin1Char('0') + group : group;
        bytes += protocol::HexPairsToBytes(digits);
    }
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    return bytes;
}

unsigned sendPacingMs(const QString& text, bool hex, const QByteArray& bytes) {
    return hex ? protocol::pacingFor(static_cast<std::size_t>(bytes.size()))
               : core::pacingFor(text);
}

tray::Outcome sendRaw(const QString& serial, const QByteArray& bytes, unsigned pacingMs,
                      const std::function<void(const std::vector<uint8_t>&)>& heard) {
    if (std::optional<tray::Outcome> refused =
            tray::sharedSerialRefusal(serial, QStringLiteral("sending to"), core::listBridges())) {
        return *refused;
    }
    tray::Conversation conversation;
    tray::Outcome outcome = conversation.open(serial);
    if (outcome.exitCode == tray::kExitOk) {
        conversation.setHeard(heard);
        outcome = conversation.sendBytes(bytes, pacingMs);
        conversation.closeAfterWriting(outcome);
    }
    return outcome;
}

TrafficShown::TrafficShown(bool hex, std::function<void(const QString&)> print)
    : m_hex(hex), m_print(std::move(print)) {}

void TrafficShown::feed(const std::vector<uint8_t>& bytes) {
    if (m_hex) {
        m_print(monitor::FormatChunk(bytes, kDumpBytesPerLine)
                    .replace(QLatin1String("\r\n"), QLatin1String("\n")));
        return;
    }
    QString done;
    for (const uint8_t byte : bytes) {
        const bool afterCr = std::exchange(m_afterCr, byte == '\r');
        if (byte == '\r' || (byte == '\n' && !afterCr)) {
            done += tray::printable(std::exchange(m_line, QString())) + QLatin1Char('\n');
        } else if (byte != '\n') {
            // Widened as the answer lines are: 0xE9 is shown as \xE9.
            m_line += QChar(static_cast<char16_t>(static_cast<int8_t>(byte)));
        }
    }
    if (!done.isEmpty()) {
        m_print(done);
    }
}

void TrafficShown::finish() {
    if (!m_line.isEmpty()) {
        m_print(tray::printable(std::exchange(m_line, QString())) + QLatin1Char('\n'));
    }
}

int monitorBridge(tray::Conversation& conversation, const MonitorOptions& options,
                  const std::atomic<bool>& stop, const std::function<void(const QString&)>& print,
                  QString& message) {
    TrafficShown shown(options.hex, print);
    const std::optional<Clock::time_point> end =
        options.durationMs
            ? std::optional(Clock::now() + std::chrono::milliseconds(*options.durationMs))
            : std::nullopt;
    std::vector<uint8_t> bytes;
    bool alive = true;
    while (!stop && (!end || Clock::now() < *end)) {
        alive = conversation.readInto(bytes);
        if (!bytes.empty()) {
            shown.feed(bytes);
        }
        if (!alive) {
            break;
        }
        // A full read means more is waiting: take it at once.
        if (bytes.size() < core::kReadChunkBytes) {
            std::this_thread::sleep_for(kMonitorPollInterval);
        }
    }
    shown.finish();
    if (!alive) {
        message = QStringLiteral("monitoring %1: the bridge was unplugged; plug it in again and "
                                 "restart the monitor")
                      .arg(tray::printable(conversation.serial()));
        return tray::kExitIoFailed;
    }
    conversation.close();
    return tray::kExitOk;
}

} // namespace cli
