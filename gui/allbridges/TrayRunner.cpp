#include "gui/allbridges/TrayRunner.h"

#include "tray/Parallel.h"

#include <QThread>
#include <algorithm>

namespace allbridges {

TrayRunner::TrayRunner(QObject* parent) : QObject(parent) {}

TrayRunner::~TrayRunner() {
    m_stop = true;
    for (QThread* thread : m_threads) {
        thread->wait();
        delete thread;
    }
}

void TrayRunner::post(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TrayRunner::start(std::function<void()> work) {
    QThread* thread = QThread::create(std::move(work));
    m_threads.push_back(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        m_threads.erase(std::remove(m_threads.begin(), m_threads.end(), thread), m_threads.end());
        thread->deleteLater();
    });
    thread->start();
}

void TrayRunner::read(const QStringList& serials, const QStringList& paths, int timeoutMs,
                      const tray::Remedies& remedies) {
    if (serials.isEmpty()) {
        return;
    }
    ++m_reads;
    start([this, serials, paths, timeoutMs, remedies] {
        tray::runInParallel(static_cast<std::size_t>(serials.size()), 0, [&](std::size_t i) {
            const auto at = static_cast<qsizetype>(i);
            const tray::Outcome outcome = tray::getSettings(serials[at], timeoutMs, remedies);
            const QString path = paths[at];
            post([this, path, outcome] { emit bridgeRead(path, outcome); });
        });
        post([this] {
            --m_reads;
            emit readsFinished();
        });
    });
}

void TrayRunner::apply(const tray::Batch& batch, const tray::ApplyRequest& request,
                       const tray::FormerReport& former) {
    if (m_applying) {
        return;
    }
    m_applying = true;
    m_stop = false;
    start([this, batch, request, former] {
        tray::ApplyEvents events;
        events.note = [this](const QString& text) { post([this, text] { emit note(text); }); };
        events.doneBefore = [this](const QJsonObject& line) {
            const int planLine = line.value(QStringLiteral("line")).toInt();
            post([this, planLine] { emit rowDoneBefore(planLine); });
        };
        events.rowPhase = [this](const tray::BatchRow& row, tray::RowPhase phase) {
            const int line = row.line;
            post([this, line, phase] { emit rowStep(line, phase); });
        };
        events.rowEnded = [this](const tray::RowEnded& ended) {
            const int line = ended.row.line;
            const tray::Outcome outcome = ended.outcome;
            const QJsonObject report = tray::reportObject(ended.row, outcome);
            const int done = static_cast<int>(ended.done);
            const int total = static_cast<int>(ended.total);
            post([=, this] { emit rowEnded(line, outcome, report, done, total); });
        };
        events.closedLate = [this](const tray::BatchRow& row, const tray::Outcome&,
                                   const tray::Outcome& now) {
            const int line = row.line;
            const QJsonObject report = tray::reportObject(row, now);
            post([=, this] { emit rowEnded(line, now, report, -1, -1); });
        };
        tray::ApplyControl control;
        control.former = former;
        control.stop = &m_stop;
        const tray::ApplySummary summary = tray::applyBatch(batch, request, events, control);
        post([this, summary] {
            m_applying = false;
            emit applyFinished(summary);
        });
    });
}

} // namespace allbridges
