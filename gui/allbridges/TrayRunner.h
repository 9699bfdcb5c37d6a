// The window's work with the bridges, off its thread: reading devices and
// running the tray's engine. Each result comes back to the window's thread
// as a signal, queued; nothing here waits on a bridge there.
#pragma once

#include "tray/ApplyRun.h"

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

class QThread;

namespace allbridges {

class TrayRunner : public QObject {
    Q_OBJECT
public:
    explicit TrayRunner(QObject* parent = nullptr);
    // Stops an apply and waits for the rows in progress and the reads to
    // end: each is bounded by its timeout.
    ~TrayRunner() override;

    // Reads each bridge's device, all at once, as inventory does; the
    // messages say what to do in `remedies`' words.
    void read(const QStringList& serials, const QStringList& paths, int timeoutMs,
              const tray::Remedies& remedies);
    // Runs the engine's apply of `batch`; one at a time.
    void apply(const tray::Batch& batch, const tray::ApplyRequest& request,
               const tray::FormerReport& former);
    // The rows in progress end; no more start.
    void stop() { m_stop = true; }
    bool isApplying() const { return m_applying; }
    bool isReading() const { return m_reads > 0; }

signals:
    void bridgeRead(const QString& path, const tray::Outcome& outcome);
    void rowStep(int line, tray::RowPhase phase);
    // A row as it ended (or as its bridge's close turned it), with its
    // report line; `done` of `total` counts the run's rows ended so far.
    void rowEnded(int line, const tray::Outcome& outcome, const QJsonObject& reportLine, int done,
                  int total);
    // A row the former report shows done.
    void rowDoneBefore(int line);
    void note(const QString& text);
    void applyFinished(const tray::ApplySummary& summary);
    void readsFinished();

private:
    // Runs `work` on the window's thread, unless the runner is gone.
    void post(std::function<void()> work);
    void start(std::function<void()> work);

    std::vector<QThread*> m_threads;
    std::atomic<bool> m_stop{false};
    bool m_applying = false;
    int m_reads = 0;
};

} // namespace allbridges
