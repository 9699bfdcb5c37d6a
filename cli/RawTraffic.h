// The raw traffic of a bridge: what `send` writes and what `monitor` shows.
#pragma once

#include "tray/Provisioning.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace cli {

// The bytes of `send`: the text and a CR (unless noCr) at one byte per
// UTF-16 unit, or hex bytes. In hex, each group of digits between
// separators (spaces, commas, line ends) is one byte of one or two digits,
// or a run of bytes of an even number of digits. A script gets no silent
// cut and no guess: anything else gives nothing.
std::optional<QByteArray> bytesToSend(const QString& text, bool hex, bool noCr);

// How long the device needs after `send`'s bytes: as a command line paces.
unsigned sendPacingMs(const QString& text, bool hex, const QByteArray& bytes);

// What came from a bridge, for a person: text lines (CR, LF and CR LF each
// end one, device text escaped), or a hex dump of 16 bytes a line.
class TrafficShown {
public:
    TrafficShown(bool hex, std::function<void(const QString&)> print);
    void feed(const std::vector<uint8_t>& bytes);
    // What came after the last line end, once nothing more comes.
    void finish();

private:
    bool m_hex;
    std::function<void(const QString&)> m_print;
    QString m_line;
    bool m_afterCr = false;
};

// `send`: refuses a serial two bridges share, opens, writes the bytes,
// waits the pacing, and closes; a close whose transmit FIFO did not drain
// is a failure (74), as the bytes may not have left the bridge. What the
// bridge received during the pacing goes to `heard`, when given.
tray::Outcome sendRaw(const QString& serial, const QByteArray& bytes, unsigned pacingMs,
                      const std::function<void(const std::vector<uint8_t>&)>& heard = {});

struct MonitorOptions {
    bool hex = false;
    std::optional<int> durationMs;
};

// Prints what the open bridge receives until the duration ends, `stop` is
// set, or the bridge goes; text lines (device text escaped) or a hex dump
// of 16 bytes a line. Returns an exit code; `message` says why it ended
// early.
int monitorBridge(tray::Conversation& conversation, const MonitorOptions& options,
                  const std::atomic<bool>& stop, const std::function<void(const QString&)>& print,
                  QString& message);

} // namespace cli
