#include "cli/Output.h"

#include "tray/ExitCodes.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

// The first failed write to standard output, as errno told it; 0 while
// all went out. Data that did not arrive is a failure a script must see.
std::atomic<int> g_stdoutErrno{0};

void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    errno = 0;
    const std::size_t written =
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    if ((written != static_cast<std::size_t>(bytes.size()) || std::fflush(stream) != 0) &&
        stream == stdout) {
        int expected = 0;
        g_stdoutErrno.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    }
}

} // namespace

void out(const QString& text) {
    write(stdout, text);
}

void err(const QString& message) {
    write(stderr, QStringLiteral("tamsel-cli: ") + message + QLatin1Char('\n'));
}

int fail(int status, const QString& message) {
    err(message);
    return status;
}

int finishOutput(int status) {
    if (std::fflush(stdout) != 0 && g_stdoutErrno == 0) {
        g_stdoutErrno = errno != 0 ? errno : EIO;
    }
    if (const int error = g_stdoutErrno; error != 0) {
        return fail(tray::worseExit(status, tray::kExitIoFailed),
                    QStringLiteral("writing to standard output: %1; what was printed is not "
                                   "whole: check the disk space or the pipe, then run again")
                        .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    return status;
}

} // namespace cli
