#include "tray/ApplyRun.h"

#include "tray/ExitCodes.h"
#include "tray/Shown.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace tray {

namespace {

void tell(const ApplyEvents& events, const QString& note) {
    if (events.note) {
        events.note(note);
    }
}

ApplySummary stopped(int status, const QString& failure) {
    ApplySummary summary;
    summary.status = status;
    summary.failure = failure;
    return summary;
}

} // namespace

std::optional<QString> readPlan(const QString& path, int& status, QString& why,
                                const Remedies& remedies) {
    const QFileInfo info(path);
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        status = kExitNoInput;
        why = QStringLiteral("reading %1: %2; check the file name; nothing was sent")
                  .arg(path, info.isDir() ? QStringLiteral("it is a folder") : file.errorString());
        return std::nullopt;
    }
    // Read one byte past the limit, so that a pipe is bounded as a file is.
    const QByteArray bytes = file.read(kMaxPlanBytes + 1);
    QString problem;
    std::optional<QString> text;
    if (bytes.size() > kMaxPlanBytes) {
        problem = QStringLiteral("is larger than %1 KiB: a plan holds one short row per attached "
                                 "bridge; check that this is the plan")
                      .arg(kMaxPlanBytes / 1024);
    } else if (bytes.isEmpty()) {
        problem = QStringLiteral("is empty: a plan begins with a header naming its columns, such "
                                 "as %1 (%2)")
                      .arg(planHeader(), remedies.planSource);
    } else {
        text = planText(bytes, problem);
    }
    if (!text) {
        status = kExitBadValue;
        why = QStringLiteral("%1 %2; nothing was sent").arg(path, problem);
    }
    return text;
}

ApplySummary applyPlan(const ApplyRequest& request, const ApplyEvents& events) {
    const QString& plan = request.planFile;
    int status = kExitOk;
    QString why;
    const std::optional<QString> text = readPlan(plan, status, why, request.remedies);
    if (!text) {
        return stopped(status, why);
    }
    return applyBatch(parseBatch(*text), request, events);
}

ApplySummary applyBatch(const Batch& batch, const ApplyRequest& request, const ApplyEvents& events,
                        const ApplyControl& control) {
    const QString& plan = request.planFile;
    for (const QString& problem : batch.problems) {
        tell(events, QStringLiteral("%1 %2").arg(plan, problem));
    }
    if (batch.unlisted > 0) {
        tell(events, QStringLiteral("%1: %2 problems more").arg(plan).arg(batch.unlisted));
    }
    if (!batch.errors.isEmpty()) {
        return stopped(kExitBadValue,
                       QStringLiteral("%1: nothing was sent; mend the rows named above").arg(plan));
    }
    if (!batch.conflicts.isEmpty() && !request.force) {
        return stopped(kExitBadValue,
                       QStringLiteral("%1: nothing was sent; mend the rows named above, or %2")
                           .arg(plan, request.remedies.force));
    }

    FormerReport former = control.former;
    if (!request.resumeFile.isEmpty()) {
        QFile file(request.resumeFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return stopped(kExitNoInput, QStringLiteral("reading the report %1: %2; check the file "
                                                        "name; nothing was sent")
                                             .arg(request.resumeFile, file.errorString()));
        }
        const QByteArray content = file.read(kMaxReportBytes + 1);
        if (content.size() > kMaxReportBytes) {
            return stopped(kExitBadValue,
                           QStringLiteral("reading the report %1: it is larger than %2 MiB, far "
                                          "beyond a report of any plan; check that this is the "
                                          "report; nothing was sent")
                               .arg(request.resumeFile)
                               .arg(kMaxReportBytes / (1024 * 1024)));
        }
        former = readFormerReport(content);
        if (former.unreadable > 0) {
            tell(events, QStringLiteral("%1: %2 lines are not JSON objects; their rows run again")
                             .arg(request.resumeFile)
                             .arg(former.unreadable));
        }
    }
    std::vector<BatchRow> rows;
    std::vector<QJsonObject> doneRows;
    const std::vector<std::optional<QJsonObject>> doneBefore = rowsDone(former, batch.rows);
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        if (doneBefore[i]) {
            doneRows.push_back(*doneBefore[i]);
        } else {
            rows.push_back(batch.rows[i]);
            if (const QString again = sentBefore(former, batch.rows[i]); !again.isEmpty()) {
                tell(events, again);
            }
        }
    }

    ReportWriter report;
    if (!request.reportFile.isEmpty()) {
        const QJsonObject first{
            {QStringLiteral("plan"), plan},
            {QStringLiteral("rows"), static_cast<int>(batch.rows.size())},
            {QStringLiteral("started"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
        if (!report.open(request.reportFile, first)) {
            return stopped(kExitIoFailed, report.error() + QStringLiteral("; nothing was sent"));
        }
        // A resumed run's report tells the whole tray, the rows done before
        // included.
        for (const QJsonObject& done : doneRows) {
            report.write(done);
        }
    }
    for (const QJsonObject& done : doneRows) {
        if (events.doneBefore) {
            events.doneBefore(done);
        }
    }

    ApplySummary summary;
    summary.ran = true;
    summary.okBefore = doneRows.size();
    const std::size_t total = rows.size();
    std::size_t done = 0;
    // The report's line first: once a row is told, it is on the disk too.
    const auto rowDone = [&](const BatchRow& row, const Outcome& outcome) {
        if (report.isOpen()) {
            report.write(reportObject(row, outcome));
        }
        ++done;
        summary.ok += outcome.result == Result::Ok ? 1 : 0;
        summary.status = worseExit(summary.status, outcome.exitCode);
        if (events.rowEnded) {
            events.rowEnded({row, outcome, done, total});
        }
    };
    const auto rowClosed = [&](const BatchRow& row, const Outcome& was, const Outcome& now) {
        if (report.isOpen()) {
            report.write(reportObject(row, now));
        }
        summary.ok -= was.result == Result::Ok ? 1 : 0;
        summary.status = worseExit(summary.status, now.exitCode);
        if (events.closedLate) {
            events.closedLate(row, was, now);
        }
    };
    applyRows(rows, request.jobs, request.timeoutMs, rowDone, request.force, rowClosed,
              {events.rowPhase, control.stop, request.remedies});
    summary.notStarted = total - done;
    summary.failed = done - summary.ok;
    if (!report.error().isEmpty()) {
        summary.failure = report.error();
        summary.status = worseExit(summary.status, kExitIoFailed);
    }
    return summary;
}

} // namespace tray
