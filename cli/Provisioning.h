// Getting and setting one device's network settings from a script: the
// dialog's commands and pacing, but reading while the pacing runs, and
// waiting for the answers instead of leaving them to a timer.
#pragma once

#include "core/BridgeSession.h"
#include "core/DeviceCommands.h"
#include "core/ReceivePump.h"

#include <QString>
#include <QStringList>

namespace cli {

struct Outcome {
    int exitCode = 0;
    // What went wrong and what to do; empty when all went well.
    QString message;
    // The device's answers to the query before a set, or to a get.
    protocol::ResponseFields before;
    // The answers read back after a set.
    protocol::ResponseFields after;
    // One line per setting written: "ip 10.0.0.20 -> 10.0.0.5".
    QStringList changes;
};

// What to do when the user may not open the bridges: "install the udev rule ...".
extern const char* const kUdevHint;

// The exit code and message for a bridge that could not be opened.
Outcome openFailure(const QString& serial, HID_UART_STATUS status);

// One open bridge and what it has answered. Works on the calling thread;
// several conversations may run on threads of their own, one per bridge.
class Conversation {
public:
    // How often the bridge is read while waiting.
    static constexpr unsigned kPollMs = 10;

    // With `settle`, waits the pause the device needs before its first
    // command (reading meanwhile); a monitor, which sends nothing, does not.
    Outcome open(const QString& serial, bool settle = true);
    void close();

    // Sends the commands with the device's pacing; the last one's pacing
    // ends as soon as the answers are all in, or after timeoutMs.
    Outcome query(int timeoutMs, protocol::ResponseFields& answers);
    Outcome send(const QStringList& commands);
    // Writes raw bytes, then waits as a command of that length would.
    Outcome sendBytes(const QByteArray& bytes, unsigned pacingMs);

    // Reads for this long, feeding the answers.
    void wait(unsigned milliseconds);
    // What a read took, for the monitor; false once the bridge is gone.
    bool readInto(std::vector<uint8_t>& bytes);

    const QString& serial() const { return m_serial; }

private:
    bool collect();
    Outcome writeFailure() const;

    QString m_serial;
    core::BridgeSession m_session;
    core::AnswerCollector m_answers;
    HID_UART_STATUS m_writeStatus = HID_UART_SUCCESS;
    bool m_gone = false;
};

// connect, query, disconnect.
Outcome getSettings(const QString& serial, int timeoutMs);

// connect, query, write, read back unless told not to, compare.
Outcome setSettings(const QString& serial, const core::NetworkChanges& changes, bool verify,
                    int timeoutMs);

} // namespace cli
