#include "cli/Provisioning.h"

#include "cli/ExitCodes.h"
#include "cli/Output.h"
#include "core/AddressCheck.h"
#include "core/CommandLink.h"
#include "core/DeviceList.h"
#include "core/StatusText.h"

#include <chrono>
#include <thread>

namespace cli {

const char* const kUdevHint =
    "install the udev rule 70-tamsel-bridges.rules (see the README's \"Real bridges\"), then "
    "unplug the bridge and plug it in again";

namespace {

using Clock = std::chrono::steady_clock;

QString missingAnswers(const protocol::ResponseFields& answers) {
    QStringList missing;
    for (const ShownSetting& s : shownSettings(answers)) {
        if (!s.answered) {
            missing.append(QLatin1String(s.key));
        }
    }
    return missing.join(QStringLiteral(", "));
}

// The value the device should now hold for each setting that was written.
struct Expected {
    const char* key;
    const std::optional<QString>& answer;
    QString sent;
};

bool sameValue(const QString& sent, const QString& answer) {
    const auto a = core::parseReportedAddress(sent);
    const auto b = core::parseReportedAddress(answer);
    return a && b ? *a == *b : sent == answer;
}

QString shownValue(const std::optional<QString>& value) {
    if (!value) {
        return QStringLiteral("(no answer)");
    }
    return printable(shownAddress(*value));
}

QString onOff(std::optional<bool> value) {
    return !value   ? QStringLiteral("(no answer)")
           : *value ? QStringLiteral("on")
                    : QStringLiteral("off");
}

} // namespace

Outcome openFailure(const QString& serial, HID_UART_STATUS status) {
    Outcome outcome;
    const QString shown = printable(serial);
    switch (status) {
    case HID_UART_DEVICE_NOT_FOUND:
        outcome.exitCode = kExitNoBridge;
        outcome.message = QStringLiteral("connecting to %1: no bridge with that serial number is "
                                         "attached; check the cable and 'tamsel-cli list'")
                              .arg(shown);
        break;
    case HID_UART_DEVICE_ACCESS_ERROR:
        outcome.exitCode = kExitNoPermission;
        outcome.message = QStringLiteral("connecting to %1: no permission to open the bridge; %2")
                              .arg(shown, QLatin1String(kUdevHint));
        break;
    default:
        outcome.exitCode = kExitIoFailed;
        outcome.message = QStringLiteral("connecting to %1: %2; unplug the bridge, plug it in "
                                         "again and retry")
                              .arg(shown, GetStatusText(status));
        break;
    }
    return outcome;
}

Outcome Conversation::open(const QString& serial, bool settle) {
    m_serial = serial;
    const HID_UART_STATUS status = m_session.open(serial);
    if (status != HID_UART_SUCCESS) {
        return openFailure(serial, status);
    }
    if (settle) {
        wait(core::kPauseBeforeQueryMs);
    }
    return {};
}

void Conversation::close() {
    m_session.close();
}

bool Conversation::readInto(std::vector<uint8_t>& bytes) {
    const core::ReceivedBatch batch = core::readBatch(m_session.handle());
    bytes = batch.bytes;
    if (bytes.empty() && batch.status != HID_UART_SUCCESS &&
        batch.status != HID_UART_READ_TIMED_OUT) {
        const auto path = core::openedString(m_session.handle(), HID_UART_GET_PATH_STR);
        m_gone = m_gone || !path || core::isBridgeGone(*path);
    }
    return !m_gone;
}

bool Conversation::collect() {
    std::vector<uint8_t> bytes;
    const bool alive = readInto(bytes);
    if (!bytes.empty()) {
        m_answers.feed(bytes);
    }
    return alive;
}

// Reads at least once, even for 0 ms, and stops early when the bridge goes. The last sleep is cut
// to the time left: a 25 ms wait sleeps for about 10, 10 and 5 ms.
void Conversation::wait(unsigned milliseconds) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (collect() && Clock::now() < end) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(kPollMs), end - Clock::now()));
    }
}

Outcome Conversation::writeFailure() const {
    Outcome outcome;
    if (m_gone) {
        outcome.exitCode = kExitIoFailed;
        outcome.message =
            QStringLiteral("talking to %1: the bridge was unplugged").arg(printable(m_serial));
    } else if (m_writeStatus != HID_UART_SUCCESS) {
        outcome.exitCode = kExitIoFailed;
        outcome.message = QStringLiteral("writing to %1: %2; check the device's power and "
                                         "cable, then retry")
                              .arg(printable(m_serial), GetStatusText(m_writeStatus));
    }
    return outcome;
}

Outcome Conversation::send(const QStringList& commands) {
    m_writeStatus = HID_UART_SUCCESS;
    core::CommandLink link(
        m_session.handle(), [this](unsigned ms) { wait(ms); },
        [this](HID_UART_STATUS status) {
            if (m_writeStatus == HID_UART_SUCCESS) {
                m_writeStatus = status;
            }
        });
    for (const QString& command : commands) {
        link.sendCommand(command);
        if (m_gone || m_writeStatus != HID_UART_SUCCESS) {
            break;
        }
    }
    return writeFailure();
}

Outcome Conversation::sendBytes(const QByteArray& bytes, unsigned pacingMs) {
    m_writeStatus = core::writeBytes(m_session.handle(), bytes);
    if (m_writeStatus == HID_UART_SUCCESS) {
        wait(pacingMs);
    } else {
        std::vector<uint8_t> ignored;
        readInto(ignored);
    }
    return writeFailure();
}

Outcome Conversation::query(int timeoutMs, protocol::ResponseFields& answers) {
    m_answers.reset();
    QStringList commands = core::queryCommands();
    const QString last = commands.takeLast();
    Outcome outcome = send(commands);
    if (outcome.exitCode == kExitOk) {
        m_writeStatus = HID_UART_SUCCESS;
        core::CommandLink(m_session.handle(), {}, [this](HID_UART_STATUS status) {
            m_writeStatus = status;
        }).sendCommand(last, false);
        outcome = writeFailure();
    }
    if (outcome.exitCode == kExitOk) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (collect() && !m_answers.complete() && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        outcome = writeFailure();
    }
    answers = m_answers.answers();
    if (outcome.exitCode == kExitOk && !m_answers.complete()) {
        outcome.exitCode = kExitNoAnswer;
        outcome.message = QStringLiteral("reading from %1: no answer for %2 within %3 s of the "
                                         "last question; check that the device is powered and "
                                         "wired to the bridge")
                              .arg(printable(m_serial), missingAnswers(answers))
                              .arg(timeoutMs / 1000.0);
    }
    return outcome;
}

Outcome getSettings(const QString& serial, int timeoutMs) {
    Conversation conversation;
    Outcome outcome = conversation.open(serial);
    if (outcome.exitCode == kExitOk) {
        protocol::ResponseFields answers;
        outcome = conversation.query(timeoutMs, answers);
        outcome.before = answers;
    }
    return outcome;
}

Outcome setSettings(const QString& serial, const core::NetworkChanges& changes, bool verify,
                    int timeoutMs) {
    Conversation conversation;
    Outcome outcome = conversation.open(serial);
    if (outcome.exitCode != kExitOk) {
        return outcome;
    }
    // What the device held before, so that the change can be told. A device
    // that does not answer here will not take settings either.
    protocol::ResponseFields before;
    outcome = conversation.query(timeoutMs, before);
    outcome.before = before;
    if (outcome.exitCode != kExitOk) {
        return outcome;
    }
    Outcome sent = conversation.send(core::applyCommands(changes, core::UnsetDhcp::Leave));
    if (sent.exitCode != kExitOk) {
        sent.before = before;
        return sent;
    }
    const std::array<Expected, 3> addresses = {
        Expected{"ip", before.ip, changes.ip}, Expected{"mask", before.mask, changes.mask},
        Expected{"gateway", before.gateway, changes.gateway}};
    if (changes.dhcpEnabled) {
        outcome.changes.append(QStringLiteral("dhcp %1 -> %2")
                                   .arg(onOff(before.dhcpEnabled), onOff(changes.dhcpEnabled)));
    }
    for (const Expected& e : addresses) {
        if (!e.sent.isEmpty()) {
            outcome.changes.append(
                QStringLiteral("%1 %2 -> %3")
                    .arg(QLatin1String(e.key), shownValue(e.answer), shownValue(e.sent)));
        }
    }
    if (!verify) {
        return outcome;
    }

    protocol::ResponseFields after;
    Outcome readBack = conversation.query(timeoutMs, after);
    outcome.after = after;
    if (readBack.exitCode != kExitOk) {
        readBack.before = before;
        readBack.after = after;
        readBack.changes = outcome.changes;
        return readBack;
    }
    QStringList differences;
    const std::array<Expected, 3> readAddresses = {
        Expected{"ip", after.ip, changes.ip}, Expected{"mask", after.mask, changes.mask},
        Expected{"gateway", after.gateway, changes.gateway}};
    if (changes.dhcpEnabled && after.dhcpEnabled != changes.dhcpEnabled) {
        differences.append(QStringLiteral("dhcp: sent %1, the device has %2")
                               .arg(onOff(changes.dhcpEnabled), onOff(after.dhcpEnabled)));
    }
    for (const Expected& e : readAddresses) {
        if (!e.sent.isEmpty() && (!e.answer || !sameValue(e.sent, *e.answer))) {
            differences.append(
                QStringLiteral("%1: sent %2, the device has %3")
                    .arg(QLatin1String(e.key), shownValue(e.sent), shownValue(e.answer)));
        }
    }
    if (!differences.isEmpty()) {
        outcome.exitCode = kExitReadBackDiffers;
        outcome.message = QStringLiteral("reading back from %1: %2; the device did not take the "
                                         "setting: check the value and retry")
                              .arg(printable(serial), differences.join(QStringLiteral("; ")));
    }
    return outcome;
}

} // namespace cli
