// Applying a plan: the rows worked in parallel, a report line per row, and
// the rows a former report shows done.
#pragma once

#include "tray/CsvBatch.h"
#include "tray/Provisioning.h"

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tray {

// A row's outcome as its bridge's close turned it: the row as it ended
// (`was`) and with the close's verdict (`now`).
using ClosedLate = std::function<void(const BatchRow& row, const Outcome& was, const Outcome& now)>;

// What a front end that shows rows as they go may add to a run: each row's
// phase as it begins (called on the row's own thread, for several rows at
// once), a flag that, once set, lets the rows in progress end and starts
// no more, and the words its rows' messages say what to do in.
struct RowControl {
    std::function<void(const BatchRow& row, RowPhase phase)> phase;
    const std::atomic<bool>* stop = nullptr;
    Remedies remedies;
};

// Sets and reads back every row, at most `jobs` bridges at once (0: all).
// Rows of one serial number (a plan sent with --force) run one after
// another on one open bridge. Every bridge is opened before the first
// row starts and closed after the last one ended. `done` is called once
// per row as it ends, never by two threads at once; then `closedLate`
// for each group's last row whose close found the bridge's transmit
// buffer undrained. `force` as setSettings takes it. A row that a stop
// kept from starting gets no `done`.
// A bridge unplugged during a row ends that row (failed midway); its later
// rows wait until every bridge is closed, and then, once it is listed again
// (within kReplugWaitMs), run on it reopened, as a tray of their own; a
// bridge that does not come back fails them as not found.
constexpr int kReplugWaitMs = 3000;
void applyRows(const std::vector<BatchRow>& rows, int jobs, int timeoutMs,
               const std::function<void(const BatchRow&, const Outcome&)>& done, bool force = false,
               const ClosedLate& closedLate = {}, const RowControl& control = {});

// The settings a row plans, as a report keeps them: only those it names.
QJsonObject plannedObject(const core::NetworkChanges& changes);

// A report's line for a row: the plan, what was sent, what was read before
// and after, the result and the exit code.
QJsonObject reportObject(const BatchRow& row, const Outcome& outcome);

// The row lines of a former report, by serial number and plan line; of two
// lines for one row (a resumed run's report repeats the rows done before),
// the later. Lines that are not JSON objects are left out (their rows run
// again) and counted.
struct FormerReport {
    QHash<QString, std::map<int, QJsonObject>> rows;
    int unreadable = 0;
};
FormerReport readFormerReport(const QByteArray& content);
// A report holds a line of a few KiB per row of a plan of at most
// kMaxPlanRows; a file far beyond that (a device node, a log) is refused
// before it is read whole.
constexpr qint64 kMaxReportBytes = 64 * 1024 * 1024;

// For each row of the plan, its former line when it is done: ok with the
// same serial, line and planned values, and no later row of its serial
// failed in the former run (that row may have changed the device since).
// Once a row of a serial runs again, every later row of that serial runs
// again too, so that the plan's last word for a device stays the last.
std::vector<std::optional<QJsonObject>> rowsDone(const FormerReport& former,
                                                 const std::vector<BatchRow>& rows);

// What the former run sent to a row that runs again, so that nothing goes
// out twice unsaid: "1001 line 2: the former run sent <the DHCP set command> ...".
// Empty when it sent no setting.
QString sentBefore(const FormerReport& former, const BatchRow& row);

// The report file, one JSON object per line, each on the disk (fdatasync)
// before write returns: a row's line outlives a crash and a power cut once
// the worker goes on to its next bridge.
class ReportWriter {
public:
    ReportWriter();
    // How a line is made durable: fdatasync, or a test's recorder.
    void setSync(std::function<int(int fd)> sync) { m_sync = std::move(sync); }
    // Opens the file and writes the run's first line, so that a file that
    // cannot be written fails before any device is touched.
    bool open(const QString& path, const QJsonObject& first);
    bool write(const QJsonObject& object);
    bool isOpen() const { return m_file.isOpen(); }
    // What failed, and what to do.
    const QString& error() const { return m_error; }

private:
    QFile m_file;
    QString m_error;
    std::function<int(int fd)> m_sync;
    std::mutex m_mutex;
};

} // namespace tray
