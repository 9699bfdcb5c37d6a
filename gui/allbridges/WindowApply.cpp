// Apply, Stop and Resume, and each row's state as the engine tells it.
#include "gui/allbridges/AllBridgesWindow.h"

#include "gui/allbridges/PlanCheck.h"
#include "gui/allbridges/WindowRemedies.h"
#include "gui/platform/MessageBox.h"
#include "tray/Shown.h"

#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QSpinBox>
#include <QTimer>

namespace allbridges {

namespace {

std::size_t rowOfLine(int line) {
    return static_cast<std::size_t>(line - 2);
}

// The rows an apply passes over, told with the run's start and end so that
// none is left out unsaid: those whose read failed, and those unplugged
// with a change planned.
QString passedOverText(const PassedOver& over) {
    QStringList parts;
    if (over.notRead == 1) {
        parts << QStringLiteral("1 bridge could not be read, so nothing was sent to it "
                                "(its row says why); Refresh reads it again");
    } else if (over.notRead > 1) {
        parts << QStringLiteral("%1 bridges could not be read, so nothing was sent to them "
                                "(their rows say why); Refresh reads them again")
                     .arg(over.notRead);
    }
    if (over.unplugged == 1) {
        parts << QStringLiteral("1 bridge with a planned change is unplugged, so nothing was "
                                "sent to it; plug it in again, then Apply");
    } else if (over.unplugged > 1) {
        parts << QStringLiteral("%1 bridges with a planned change are unplugged, so nothing "
                                "was sent to them; plug them in again, then Apply")
                     .arg(over.unplugged);
    }
    return parts.join(QStringLiteral("; "));
}

QString progressFormat(const PassedOver& over) {
    QString format = QStringLiteral("%v/%m");
    if (over.notRead > 0) {
        format += QStringLiteral(", %1 not read and not sent").arg(over.notRead);
    }
    if (over.unplugged > 0) {
        format += QStringLiteral(", %1 unplugged and not sent").arg(over.unplugged);
    }
    return format;
}

} // namespace

void AllBridgesWindow::apply() {
    m_former = {};
    run([](const BridgeRow& row) { return row.plansAChange(); }, {}, QStringLiteral("Apply"));
}

void AllBridgesWindow::resume() {
    // As --resume: the former report's rows that ended ok are not sent
    // again, unless their plan changed since.
    const QSet<int> lastRun = m_lastRun;
    const std::vector<BridgeRow>& rows = m_model.rows();
    run(
        [&](const BridgeRow& row) {
            const int line = planLine(static_cast<std::size_t>(&row - rows.data()));
            return lastRun.contains(line) && row.hasPlan();
        },
        m_former, QStringLiteral("Resume"));
}

void AllBridgesWindow::stop() {
    if (m_runner.isApplying()) {
        m_runner.stop();
        say(QStringLiteral("Stopping: the rows in progress end, no more start"));
    }
}

void AllBridgesWindow::run(const std::function<bool(const BridgeRow&)>& include,
                           const tray::FormerReport& former, const QString& what) {
    if (isBusy()) {
        return;
    }
    const QString inUse = m_inUsePath ? m_inUsePath() : QString();
    m_model.updateAll([&](std::vector<BridgeRow>& rows) {
        for (BridgeRow& row : rows) {
            row.inUse = row.present && row.path == inUse;
        }
    });
    const auto sends = [&](const BridgeRow& row) { return row.canSend() && include(row); };
    QStringList malformed;
    QStringList failing;
    int count = 0;
    m_passedOver = {};
    for (const BridgeRow& row : m_model.rows()) {
        m_passedOver.notRead += row.readFailed() ? 1 : 0;
        m_passedOver.unplugged += !row.present && row.wasRead && include(row) ? 1 : 0;
        if (!sends(row)) {
            continue;
        }
        ++count;
        for (const QString& problem : row.problems) {
            (row.malformed ? malformed : failing).append(problem);
        }
    }
    if (count == 0) {
        say(m_passedOver.any()
                ? QStringLiteral("%1: no attached row that was read plans a "
                                 "change; %2")
                      .arg(what, passedOverText(m_passedOver))
                : QStringLiteral("%1: no row plans a change to send; type the planned "
                                 "values in the Planned cells, or import a plan")
                      .arg(what));
        return;
    }
    if (!malformed.isEmpty()) {
        listProblems(malformed);
        say(QStringLiteral("%1: nothing was sent; mend the marked cells (listed below)").arg(what));
        return;
    }
    bool force = false;
    if (!failing.isEmpty()) {
        listProblems(failing);
        force = platform::AskYesNo(
            this, QStringLiteral("%1 of the rows to send fail a check (listed in the window), "
                                 "such as:\n%2\n\nSend them as they are?")
                      .arg(failing.size())
                      .arg(failing.first()));
        if (!force) {
            say(QStringLiteral("%1: nothing was sent; mend the marked cells, or confirm to send "
                               "them as they are")
                    .arg(what));
            return;
        }
    } else {
        listProblems({});
    }

    const tray::Batch batch = tray::parseBatch(planText(m_model.rows(), sends));
    tray::ApplyRequest request;
    request.planFile = QLatin1String(kPlanName);
    request.reportFile = m_reportFile->text().trimmed();
    request.jobs = m_jobs->value();
    request.timeoutMs = kTimeoutMs;
    request.force = force;
    request.remedies = windowRemedies(WindowStep::Applying);
    m_lastRun.clear();
    for (const tray::BatchRow& row : batch.rows) {
        m_lastRun.insert(row.line);
    }
    m_model.updateAll([&](std::vector<BridgeRow>& rows) {
        for (const tray::BatchRow& row : batch.rows) {
            rows[rowOfLine(row.line)].state = RowState::Waiting;
        }
    });
    m_progress->setRange(0, static_cast<int>(batch.rows.size()));
    m_progress->setFormat(progressFormat(m_passedOver));
    m_progress->setTextVisible(true);
    m_progress->setValue(0);
    QString starting = QStringLiteral("%1: sending %2 rows").arg(what).arg(batch.rows.size());
    if (m_passedOver.any()) {
        starting += QStringLiteral("; ") + passedOverText(m_passedOver);
    }
    say(starting);
    m_runner.apply(batch, request, former);
    updateControls();
}

void AllBridgesWindow::onRowStep(int line, tray::RowPhase phase) {
    const std::size_t at = rowOfLine(line);
    if (at >= m_model.rows().size()) {
        return;
    }
    m_model.update(at, [&](BridgeRow& row) {
        row.state = phase == tray::RowPhase::Reading   ? RowState::Checking
                    : phase == tray::RowPhase::Sending ? RowState::Sending
                                                       : RowState::ReadingBack;
    });
}

void AllBridgesWindow::onRowEnded(int line, const tray::Outcome& outcome,
                                  const QJsonObject& reportLine, int done, int total) {
    const std::size_t at = rowOfLine(line);
    if (at >= m_model.rows().size()) {
        return;
    }
    m_model.update(at, [&](BridgeRow& row) {
        row.applied = outcome;
        row.state = RowState::Ended;
        // What the device now holds, as read back.
        if (outcome.result == tray::Result::Ok) {
            row.read.before = outcome.after;
        }
        m_former.rows[tray::printable(row.serial)][line] = reportLine;
    });
    if (done < 0) {
        return;
    }
    m_progressText =
        QStringLiteral("[%1/%2] %3 %4")
            .arg(done)
            .arg(total)
            .arg(tray::printable(m_model.row(at).serial), tray::resultName(outcome.result));
    m_progressDone = done;
    m_progressTotal = total;
    // Rows that end together are told in one go: a status line laid out
    // again per row would hold the window's thread up for a whole tray.
    if (!m_progressPending) {
        m_progressPending = true;
        QTimer::singleShot(0, this, [this] {
            m_progressPending = false;
            fitRowsSoon();
            m_progress->setMaximum(m_progressTotal);
            m_progress->setValue(m_progressDone);
            if (m_runner.isApplying()) {
                say(m_progressText);
            }
        });
    }
}

void AllBridgesWindow::onApplyFinished(const tray::ApplySummary& summary) {
    for (std::size_t i = 0; i < m_model.rows().size(); ++i) {
        // A run that stopped before any row leaves them as they were.
        if (m_model.row(i).state == RowState::Waiting) {
            m_model.update(i, [&](BridgeRow& row) {
                row.state = summary.ran ? RowState::NotStarted : RowState::Ready;
            });
        }
    }
    if (!summary.ran) {
        say(summary.failure);
    } else {
        QString line = QStringLiteral("%1 ok, %2 failed").arg(summary.ok).arg(summary.failed);
        if (summary.okBefore > 0) {
            line += QStringLiteral(", %1 ok before").arg(summary.okBefore);
        }
        if (summary.notStarted > 0) {
            line += QStringLiteral(", %1 not started").arg(summary.notStarted);
        }
        if (m_passedOver.any()) {
            line += QStringLiteral("; ") + passedOverText(m_passedOver);
        }
        if (!summary.failure.isEmpty()) {
            line += QStringLiteral("; ") + summary.failure;
        }
        say(line);
    }
    m_model.recheck();
    fitColumns();
    updateControls();
    if (m_relistAfterApply) {
        m_relistAfterApply = false;
        readRows(relist(true));
    }
}

} // namespace allbridges
