/*
 * Runs tamsel-uhid as a child process for the VM tests and talks to it in lines of text. The
 * constructor reads the announced bridges until "ready"; after that a command is one line written
 * and one line read back. Lines that are read also go into a transcript, which can explain a
 * failed start. Replies carry no tag and are matched by order alone, so a command's reply must
 * have been read before the next one is sent.
 */
#include "UhidServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>

namespace vm {

QString programPath(const QString& name) {
    const QString dir =
        qEnvironmentVariable("ONDARO_VM_BIN", QCoreApplication::applicationDirPath());
    return dir + "/" + name;
}

bool usbStage() {
    return qEnvironmentVariable("ONDARO_VM_STAGE") == "usb";
}

QString figurePrefix() {
    return usbStage() ? "vm-figure: usb " : "vm-figure: ";
}

UhidServer::UhidServer(const QStringList& arguments) {
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(programPath("tamsel-uhid"),
                    usbStage() ? QStringList{"--usb"} + arguments : arguments);
    if (!m_process.waitForStarted(10'000)) {
        m_transcript = "tamsel-uhid did not start: " + m_process.errorString();
        return;
    }
    // An empty line ends the start as failed, be it a timeout, the end of the process or a blank
    // line. The 60 s apply to each line, not to the whole start.
    for (;;) {
        const QString line = readLine(std::chrono::seconds(60));
        if (line.isEmpty()) {
            m_transcript += QString::fromUtf8(m_process.readAllStandardError());
            return;
        }
        if (line == "ready") {
            m_ready = true;
            return;
        }
        // "bridge N SERIAL NODE"
        const QStringList parts = line.split(' ');
        if (parts.size() == 4 && parts[0] == "bridge") {
            m_serials[parts[1].toInt()] = parts[2];
            m_nodes[parts[1].toInt()] = parts[3];
        }
    }
}

// Asks the program to quit and kills it after 10 s without an end.
UhidServer::~UhidServer() {
    if (m_process.state() == QProcess::Running) {
        command("quit");
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }
}

QString UhidServer::readLine(std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    // Buffered lines are looked for first, so those written before the process ended are still
    // returned.
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            return {};
        }
        // At least 1 ms, because a negative timeout would make waitForReadyRead wait without
        // limit.
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    m_transcript += line + "\n";
    return line;
}

QString UhidServer::command(const QString& line, std::chrono::milliseconds timeout) {
    m_process.write((line + "\n").toUtf8());
    m_process.waitForBytesWritten(1'000);
    return readLine(timeout);
}

QMap<QString, QString> UhidServer::values(const QString& line) {
    QMap<QString, QString> out;
    for (const QString& word : command(line).split(' ')) {
        // Splits at the first "=", so "a=b=c" gives a the value "b=c"; words without a key are
        // skipped.
        const qsizetype at = word.indexOf('=');
        if (at > 0) {
            out[word.left(at)] = word.mid(at + 1);
        }
    }
    return out;
}

QString UhidServer::replug(int bridge) {
    command(QString("unplug %1").arg(bridge));
    const QString answer = command(QString("plug %1").arg(bridge));
    // The node is the fourth word of the reply; a shorter reply gives an empty string, which is
    // stored as well.
    const QString node = answer.section(' ', 3, 3);
    m_nodes[bridge] = node;
    return node;
}

} // namespace vm
