#include "tray/Provisioning.h"

#include "core/CommandLink.h"
#include "core/DeviceList.h"
#include "core/HexText.h"
#include "core/StatusText.h"
#include "protocol/DeviceProtocol.h"
#include "tray/BridgeCalls.h"
#include "tray/ExitCodes.h"
#include "tray/Shown.h"

#include <chrono>
#include <thread>

namespace tray {

QString udevHint() {
    return QStringLiteral("install the udev rule %1 (see FILES in 'man tamsel-cli'), then "
                          "unplug the bridge and plug it in again")
        .arg(QLatin1String(kUdevRuleFile));
}

namespace {
using Clock = std::chrono::steady_clock;
// The kernel ends every output transfer within its USB timeout of 5 s,
// counted from the write's start or later: once this passed, a report
// handed over has landed or was dropped.
constexpr std::chrono::milliseconds kKernelWriteEnd{5000 + 300};
} // namespace

QString resultName(Result result) {
    switch (result) {
    case Result::Ok:
        return QStringLiteral("ok");
    case Result::NotFound:
        return QStringLiteral("not found");
    case Result::NoAnswer:
        return QStringLiteral("no answer");
    case Result::Differs:
        return QStringLiteral("differs");
    case Result::FailedMidway:
        return QStringLiteral("failed midway");
    case Result::Refused:
        return QStringLiteral("refused");
    case Result::Unconfirmed:
        return QStringLiteral("unconfirmed");
    }
    return {};
}

Outcome openFailure(const QString& serial, HID_UART_STATUS status, const Remedies& remedies) {
    Outcome outcome;
    const QString shown = printable(serial);
    switch (status) {
    case HID_UART_DEVICE_NOT_FOUND:
        outcome.exitCode = kExitNoBridge;
        outcome.result = Result::NotFound;
        outcome.message = QStringLiteral("connecting to %1: no bridge with that serial number is "
                                         "attached; %2")
                              .arg(shown, remedies.findBridge);
        break;
    case HID_UART_DEVICE_ACCESS_ERROR:
        outcome.exitCode = kExitNoPermission;
        outcome.result = Result::Refused;
        outcome.message = QStringLiteral("connecting to %1: no permission to open the bridge; %2")
                              .arg(shown, remedies.allowOpening);
        break;
    default:
        outcome.exitCode = kExitIoFailed;
        outcome.result = Result::Refused;
        outcome.message = QStringLiteral("connecting to %1: %2; unplug the bridge, plug it in "
                                         "again and %3")
                              .arg(shown, GetStatusText(status), remedies.retry);
        break;
    }
    return outcome;
}

Conversation::~Conversation() {
    close();
}

Outcome Conversation::open(const QString& serial, bool settle) {
    close();
    m_serial = serial;
    core::PartInfo part;
    HID_UART_STATUS status = core::openBridge(m_handle, serial, {}, part);
    // The bridge may have moved to another node between the listing and
    // the open (an unplug and replug, a reset): the node listed then holds
    // another bridge or none. One fresh listing tells it from a bridge
    // that is gone.
    if (status == HID_UART_DEVICE_NOT_FOUND) {
        status = core::openBridge(m_handle, serial, {}, part);
    }
    if (status != HID_UART_SUCCESS) {
        return openFailure(serial, status, m_remedies);
    }
    m_open = true;
    if (settle) {
        wait(protocol::kPauseBeforeQueryMs);
    }
    return {};
}

HID_UART_STATUS Conversation::close() {
    if (!m_open) {
        return HID_UART_SUCCESS;
    }
    m_open = false;
    m_droppedAtClose = 0;
    return bridgeCalls().close(m_handle, &m_droppedAtClose);
}

void Conversation::beginRow() {
    m_sent.clear();
    m_unconfirmed.clear();
    m_writeStatus = HID_UART_SUCCESS;
    m_readBackOwed = false;
    wait(protocol::kPauseBeforeQueryMs);
}

bool Conversation::closeAfterWriting(Outcome& outcome) {
    if (close() != HID_UART_WRITE_TIMED_OUT || m_sent.isEmpty()) {
        return false;
    }
    if (m_unconfirmed.isEmpty() || m_unconfirmed.last() != m_sent.last()) {
        m_unconfirmed.append(m_sent.last());
    }
    // The next open purges what the bridge still held: those bytes never
    // go out.
    const QString note =
        QStringLiteral("closing %1: the bridge's transmit buffer did not drain "
                       "and %3 bytes were dropped, so the last bytes sent "
                       "(\"%2\") may not have reached the device; check the "
                       "device's cable and power, then read it %4")
            .arg(printable(m_serial), printable(m_sent.last()), QString::number(m_droppedAtClose),
                 m_remedies.readAgainFor(printable(m_serial)));
    if (outcome.exitCode == kExitOk) {
        outcome.exitCode = kExitIoFailed;
        outcome.result = Result::FailedMidway;
        outcome.message = note;
    } else {
        outcome.message += QStringLiteral("; ") + note;
    }
    return true;
}

bool Conversation::readInto(std::vector<uint8_t>& bytes) {
    const core::ReceivedBatch batch = core::readBatch(m_handle);
    bytes = batch.bytes;
    if (bytes.empty() && batch.status != HID_UART_SUCCESS &&
        batch.status != HID_UART_READ_TIMED_OUT) {
        noteIfGone();
    }
    return !m_gone;
}

void Conversation::noteIfGone() {
    const auto path = core::openedString(m_handle, HID_UART_GET_PATH_STR);
    m_gone = m_gone || !path || core::isBridgeGone(*path);
}

bool Conversation::collect() {
    std::vector<uint8_t> bytes;
    const bool alive = readInto(bytes);
    if (!bytes.empty()) {
        m_answers.feed(bytes, [this](const QString& line) { m_raw.feedLine(line); });
        if (m_heard) {
            m_heard(bytes);
        }
    }
    return alive;
}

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
        outcome.result = Result::FailedMidway;
        outcome.message =
            QStringLiteral("talking to %1: the bridge was unplugged").arg(printable(m_serial));
    } else if (m_writeStatus != HID_UART_SUCCESS && !m_unconfirmed.isEmpty()) {
        outcome.exitCode = kExitIoFailed;
        outcome.result = Result::FailedMidway;
        outcome.message =
            QStringLiteral("writing to %1: %2 after \"%3\" went to the bridge: it "
                           "may or may not reach the device; read the device %4 "
                           "before sending it again")
                .arg(printable(m_serial), GetStatusText(m_writeStatus),
                     printable(m_unconfirmed.last()), m_remedies.readAgainFor(printable(m_serial)));
    } else if (m_writeStatus != HID_UART_SUCCESS) {
        outcome.exitCode = kExitIoFailed;
        outcome.result = Result::FailedMidway;
        outcome.message =
            QStringLiteral("writing to %1: %2; check the device's power and "
                           "cable, then %3")
                .arg(printable(m_serial), GetStatusText(m_writeStatus), m_remedies.retry);
    }
    return outcome;
}

bool Conversation::write(const QByteArray& bytes, const QString& shown) {
    uint32_t written = 0;
    HID_UART_STATUS status = HID_UART_INVALID_HANDLE;
    const Clock::time_point start = Clock::now();
    if (m_open) {
        status = bridgeCalls().write(m_handle, reinterpret_cast<const uint8_t*>(bytes.constData()),
                                     static_cast<uint32_t>(bytes.size()), &written);
    }
    // What the library handed to the kernel may reach the device whatever
    // the status said: it went out, and without a verdict it is unconfirmed.
    if (written > 0) {
        m_sent.append(shown);
    }
    if (status != HID_UART_SUCCESS) {
        m_writeStatus = status;
        // A bridge unplugged under a write is told as such, and may come back.
        if (m_open && status != HID_UART_WRITE_TIMED_OUT) {
            noteIfGone();
        }
        if (written > 0) {
            m_unconfirmed.append(shown);
        }
        // Bytes handed over show that the chip had room: the report waits
        // in the kernel, maybe behind another bridge's NAKed report, which
        // holds the lock that every hidraw device shares while anything
        // opens or is plugged in. The kernel ends it within its timeout;
        // the commands set absolute values, so the row goes on and its
        // read-back settles what the device holds.
        if (status == HID_UART_WRITE_TIMED_OUT && written > 0 && outlastKernel(start)) {
            m_unconfirmed.removeLast();
            m_writeStatus = HID_UART_SUCCESS;
            m_readBackOwed = true;
            return true;
        }
        return false;
    }
    return true;
}

bool Conversation::outlastKernel(Clock::time_point writeStart) {
    const auto left = writeStart + kKernelWriteEnd - Clock::now();
    if (left > Clock::duration::zero()) {
        wait(static_cast<unsigned>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    return !m_gone;
}

bool Conversation::writeLine(const QString& line, bool pace) {
    if (!write(protocol::ToAsciiBytes(line + QLatin1Char(protocol::kCommandEnd)), line)) {
        return false;
    }
    if (pace) {
        wait(core::pacingFor(line));
    }
    return !m_gone;
}

Outcome Conversation::send(const QStringList& commands) {
    m_writeStatus = HID_UART_SUCCESS;
    for (const QString& command : commands) {
        if (!writeLine(command, true)) {
            break;
        }
    }
    return writeFailure();
}

Outcome Conversation::sendBytes(const QByteArray& bytes, unsigned pacingMs) {
    m_writeStatus = HID_UART_SUCCESS;
    if (write(bytes, printable(QString::fromLatin1(bytes)))) {
        wait(pacingMs);
    } else {
        std::vector<uint8_t> ignored;
        readInto(ignored);
    }
    return writeFailure();
}

Outcome Conversation::ask(const QStringList& lines, int timeoutMs,
                          const std::function<bool()>& done) {
    QStringList paced = lines;
    const QString last = paced.takeLast();
    Outcome outcome = send(paced);
    if (outcome.exitCode == kExitOk) {
        writeLine(last, false);
        outcome = writeFailure();
    }
    if (outcome.exitCode == kExitOk) {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (collect() && !done() && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        outcome = writeFailure();
    }
    return outcome;
}

Outcome Conversation::query(int timeoutMs, protocol::ResponseFields& answers,
                            Unreadable& unreadable) {
    m_answers.reset();
    m_raw.clearAll();
    Outcome outcome = ask(core::queryCommands(), timeoutMs, [this] { return m_raw.allAnswered(); });
    // A cut or garbled answer says nothing of what the device holds: its
    // question goes once more. An answer that does not come again leaves
    // the first one standing.
    if (const std::vector<Setting> again = m_raw.malformed();
        outcome.exitCode == kExitOk && !again.empty()) {
        const RawAnswers first = m_raw;
        QStringList questions;
        for (const Setting key : again) {
            m_raw.clear(key);
            questions.append(core::queryCommand(key));
        }
        outcome = ask(questions, timeoutMs, [&] {
            return std::all_of(again.begin(), again.end(),
                               [this](Setting key) { return m_raw.answered(key); });
        });
        m_raw.keepUnanswered(first);
    }
    answers = m_raw.taken(unreadable);
    if (outcome.exitCode != kExitOk) {
        return outcome;
    }
    if (!m_raw.allAnswered()) {
        outcome.exitCode = kExitNoAnswer;
        outcome.result = Result::NoAnswer;
        outcome.message = QStringLiteral("reading from %1: no answer for %2 within %3 s of the "
                                         "last question; check that the device is powered and "
                                         "wired to the bridge")
                              .arg(printable(m_serial), m_raw.missing())
                              .arg(timeoutMs / 1000.0);
    } else if (!unreadable.isEmpty()) {
        outcome.exitCode = kExitUnconfirmed;
        outcome.result = Result::Unconfirmed;
        outcome.message =
            QStringLiteral("reading from %1: the answer for %2 was unreadable when "
                           "asked twice, so it is unknown; check the cable and the "
                           "line for noise, then %3")
                .arg(printable(m_serial), unreadableList(unreadable), m_remedies.retry);
    }
    return outcome;
}

Outcome getSettings(const QString& serial, int timeoutMs, const Remedies& remedies) {
    Conversation conversation(remedies);
    Outcome outcome = conversation.open(serial);
    if (outcome.exitCode == kExitOk) {
        protocol::ResponseFields answers;
        Unreadable unreadable;
        outcome = conversation.query(timeoutMs, answers, unreadable);
        outcome.before = answers;
        outcome.beforeUnreadable = unreadable;
    }
    conversation.tell(outcome);
    return outcome;
}

} // namespace tray
