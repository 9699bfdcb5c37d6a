// The raw traffic of a bridge: what `send` writes and what `monitor` shows.
#pragma once

#include "tray/Provisioning.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace cli {

// The bytes of `send`: the text and a CR (unless noCr) at one byte per
// UTF-16 unit, or hex bytes. In hex, each group of digits between
// separators (spaces, commas, line ends) is one byte of one or two digits,
// or a run of bytes of an even number of digits. A script gets no silent
// cut and no guess: anything else gives nothing.
std::optional<QByteArray> bytesToSend(const QString& text, bool hex, bool noCr);

// How long the device needs after `send`'s bytes: as a command line paces.
unsigned sendPacingMs(const QString& text, bool hex, const QByteArray& bytes);

// `send`: refuses a serial two bridges share, opens, writes the bytes,
// waits the pacing, and closes; a close whose transmit FIFO did not drain
// is a failure (74), as the bytes may not have left the bridge.
tray::Outcome sendRaw(const QString& serial, const QByteArray& bytes, unsigned pacingMs);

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
