// One run of apply, whole: the plan file read and checked, the rows a
// former report shows done, the report, the rows worked in parallel and
// the run's count. It prints nothing: what a person should be told comes
// back through ApplyEvents as it happens, and the end as an ApplySummary,
// so that the command line and a window tell it each in their own way.
#pragma once

#include "tray/Apply.h"
#include "tray/CsvBatch.h"
#include "tray/Provisioning.h"

#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>

namespace tray {

struct ApplyRequest {
    QString planFile;
    // The report to write, and a former one to resume from; empty for none.
    QString reportFile;
    QString resumeFile;
    // Bridges worked at once; 0 means all.
    int jobs = 0;
    int timeoutMs = 3000;
    // Sends a plan whose only problems are duplicates and subnets, and rows
    // that do not fit what their device holds.
    bool force = false;
    // What the run's messages tell a person to do.
    Remedies remedies;
};

// A row as it ended: the `done`-th of the `total` rows that run this time.
struct RowEnded {
    const BatchRow& row;
    const Outcome& outcome;
    std::size_t done;
    std::size_t total;
};

// Each is called on one thread at a time, in the order things happen;
// any may be left empty.
struct ApplyEvents {
    // A problem or a caution for a person, whole: the plan's problems
    // ("plan.csv line 3: ..."), a former report's unreadable lines, what a
    // former run sent to a row that runs again.
    std::function<void(const QString& note)> note;
    // A row that the former report shows done, with its line there, before
    // any row runs.
    std::function<void(const QJsonObject& line)> doneBefore;
    std::function<void(const RowEnded& ended)> rowEnded;
    // A row's outcome as its bridge's close turned it (see applyRows).
    ClosedLate closedLate;
    // A row's step as it begins: called on the row's own thread, for
    // several rows at once.
    std::function<void(const BatchRow& row, RowPhase phase)> rowPhase;
};

struct ApplySummary {
    // The run's exit status: the worst of its rows', or why it sent nothing.
    int status = 0;
    // False when the run stopped before any row (a plan that is no plan,
    // a report that cannot be read or written): nothing was sent.
    bool ran = false;
    // Why it stopped, or what failed after the rows (the report's disk);
    // says what to do. Empty when nothing did.
    QString failure;
    std::size_t ok = 0;
    std::size_t failed = 0;
    // Rows skipped because the former report shows them done.
    std::size_t okBefore = 0;
    // Rows a stop kept from starting; counted neither ok nor failed.
    std::size_t notStarted = 0;
};

// The plan's text, or nothing with the exit status and the reason (which
// names the file and says what to do) for a file that is no plan's text:
// unreadable, a folder, empty, past kMaxPlanBytes, not UTF-8.
std::optional<QString> readPlan(const QString& path, int& status, QString& why,
                                const Remedies& remedies = {});

ApplySummary applyPlan(const ApplyRequest& request, const ApplyEvents& events);

// What a front end that holds the run itself may add to it.
struct ApplyControl {
    // A former run's report as the front end kept it, for a resumed run
    // without a file; the request's resumeFile, when given, is read instead.
    FormerReport former;
    // Once set, the rows in progress end and no more start (see RowControl).
    const std::atomic<bool>* stop = nullptr;
};

// The same run over a plan parsed already, such as one a window holds;
// request.planFile names it in the notes and the report.
ApplySummary applyBatch(const Batch& batch, const ApplyRequest& request, const ApplyEvents& events,
                        const ApplyControl& control = {});

} // namespace tray
