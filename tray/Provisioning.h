// Getting and setting one device's network settings, for a script or a
// window: the dialog's commands and pacing, but reading while the pacing
// runs, and waiting for the answers instead of leaving them to a timer.
#pragma once

#include "core/BridgeSession.h"
#include "core/DeviceCommands.h"
#include "core/ReceivePump.h"
#include "tray/Answers.h"
#include "tray/Remedies.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include <chrono>

namespace tray {

// What became of one device, from a closed set that a report can be
// checked against: ok only when the device read back exactly what was
// planned.
enum class Result {
    Ok,
    // No bridge with the serial number; nothing was sent.
    NotFound,
    // The device did not answer in time, before or after the settings went
    // out; `sent` tells which.
    NoAnswer,
    // The settings read back are not those sent.
    Differs,
    // The bridge failed or went away once open; `sent` tells how far it got.
    FailedMidway,
    // The bridge could not be opened (no permission, I/O); nothing was sent.
    Refused,
    // A setting's answer stayed unreadable (cut, garbled) when asked once
    // more: whether the device holds it is not known.
    Unconfirmed,
};
QString resultName(Result result);

struct Outcome {
    int exitCode = 0;
    Result result = Result::Ok;
    // What went wrong and what to do; empty when all went well.
    QString message;
    // The device's answers to the query before a set, or to a get: only
    // those in their setting's form.
    protocol::ResponseFields before;
    // The answers read back after a set, likewise.
    protocol::ResponseFields after;
    // Answers that stayed unreadable, kept for diagnosis.
    Unreadable beforeUnreadable;
    Unreadable afterUnreadable;
    // One line per setting that the set changes: "ip 10.0.0.20 -> 10.0.0.5".
    QStringList changes;
    // Every line that went out to the bridge, queries included, in order:
    // those the library handed to the kernel, whether or not the write
    // then had a verdict.
    QStringList sent;
    // Those of `sent` whose write ended without a verdict: they may or may
    // not have reached the device.
    QStringList unconfirmed;
};

// The exit code and message for a bridge that could not be opened.
Outcome openFailure(const QString& serial, HID_UART_STATUS status, const Remedies& remedies = {});

// One open bridge and what it has answered. Works on the calling thread;
// several conversations may run on threads of their own, one per bridge.
class Conversation {
public:
    // Its messages say what to do in `remedies`' words.
    explicit Conversation(Remedies remedies = {}) : m_remedies(std::move(remedies)) {}
    ~Conversation();
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // How often the bridge is read while waiting.
    static constexpr unsigned kPollMs = 10;

    // With `settle`, waits the pause the device needs before its first
    // command (reading meanwhile); a monitor, which sends nothing, does not.
    Outcome open(const QString& serial, bool settle = true);
    // The library's status: 0x13 when the bridge's transmit FIFO did not
    // drain, so its last bytes may not have reached the device (the next
    // open purges them).
    HID_UART_STATUS close();

    // Sends the commands with the device's pacing; the last one's pacing
    // ends as soon as the answers are all in, or after timeoutMs. An answer
    // without its setting's form is asked once more; one that stays so is
    // left out of `answers` and named in `unreadable` (result Unconfirmed).
    Outcome query(int timeoutMs, protocol::ResponseFields& answers, Unreadable& unreadable);
    // Stops at the first write that fails.
    Outcome send(const QStringList& commands);
    // Writes raw bytes, then waits as a command of that length would.
    Outcome sendBytes(const QByteArray& bytes, unsigned pacingMs);

    // Reads for this long, feeding the answers.
    void wait(unsigned milliseconds);
    // What a read took, for the monitor; false once the bridge is gone.
    bool readInto(std::vector<uint8_t>& bytes);
    // Also hands every byte read while waiting to `heard` (send's answer).
    void setHeard(std::function<void(const std::vector<uint8_t>&)> heard) {
        m_heard = std::move(heard);
    }

    const QString& serial() const { return m_serial; }
    const Remedies& remedies() const { return m_remedies; }
    // True once a read or a write found the bridge unplugged.
    bool gone() const { return m_gone; }
    // Closes the bridge after the last command. A close whose transmit FIFO
    // did not drain means the last bytes may not have left the bridge: a
    // result that was ok becomes FailedMidway (74), any other gets the note,
    // and the last line sent is unconfirmed. True when the close changed
    // the outcome.
    bool closeAfterWriting(Outcome& outcome);
    // A write of this row timed out after the bridge took its bytes and was
    // let through once the kernel's timeout passed: only a read-back tells
    // whether the device has it.
    bool readBackOwed() const { return m_readBackOwed; }
    // Starts the next row on a bridge kept open: forgets what the former
    // row sent and waits the pause the device needs before a command.
    void beginRow();
    // Puts what went out so far into the outcome's `sent` and `unconfirmed`.
    void tell(Outcome& outcome) const {
        outcome.sent = m_sent;
        outcome.unconfirmed = m_unconfirmed;
    }

private:
    bool collect();
    // Sets m_gone when the bridge is no longer where it was opened.
    void noteIfGone();
    // False when the write failed; what it handed over is logged either way.
    bool write(const QByteArray& bytes, const QString& shown);
    bool writeLine(const QString& line, bool pace);
    // Reads until the kernel has ended a write begun at `writeStart`;
    // false when the bridge went away meanwhile.
    bool outlastKernel(std::chrono::steady_clock::time_point writeStart);
    // Sends the lines, the last one unpaced, then reads until `done` or
    // for at most timeoutMs.
    Outcome ask(const QStringList& lines, int timeoutMs, const std::function<bool()>& done);
    Outcome writeFailure() const;

    Remedies m_remedies;
    QString m_serial;
    HID_UART_DEVICE m_handle = nullptr;
    bool m_open = false;
    QStringList m_sent;
    QStringList m_unconfirmed;
    core::AnswerCollector m_answers;
    RawAnswers m_raw;
    HID_UART_STATUS m_writeStatus = HID_UART_SUCCESS;
    bool m_readBackOwed = false;
    // What the last close dropped of the transmit buffer.
    uint32_t m_droppedAtClose = 0;
    bool m_gone = false;
    std::function<void(const std::vector<uint8_t>&)> m_heard;
};

// connect, query, disconnect.
Outcome getSettings(const QString& serial, int timeoutMs, const Remedies& remedies = {});

// connect, query, write, read back unless told not to, compare. A read-back
// that is incomplete or differs is read once more. Only a well-formed answer
// can differ; a planned setting whose answer stays unreadable makes the
// result Unconfirmed.
// Before the first setting goes out, the row is checked against what the
// device holds (its own values where the row names none); unless `force`,
// a row that fails is Refused (65) and no setting is sent.
Outcome setSettings(const QString& serial, const core::NetworkChanges& changes, bool verify,
                    int timeoutMs, bool force = false);

// Where a row stands while it runs, for a front end that shows it: the
// first read, the settings going out, the read-back.
enum class RowPhase { Reading, Sending, ReadingBack };
using PhaseHook = std::function<void(RowPhase phase)>;

// setSettings in two steps, for a bridge kept open over several rows.
// Opens the bridge, unless another bridge shares its serial number; the
// pause before the first command is left to setOpened.
Outcome openForSetting(Conversation& conversation, const QString& serial);
// Sets one row through a bridge that openForSetting opened, and leaves it
// open; `sent` and `unconfirmed` tell this row's lines only. `phase` is
// called on the calling thread as each step begins.
Outcome setOpened(Conversation& conversation, const core::NetworkChanges& changes, bool verify,
                  int timeoutMs, bool force = false, const PhaseHook& phase = {});

} // namespace tray
