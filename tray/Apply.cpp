#include "tray/Apply.h"

#include "core/DeviceList.h"
#include "tray/ExitCodes.h"
#include "tray/Parallel.h"
#include "tray/Shown.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>

namespace tray {

namespace {

using RowDone = std::function<void(const BatchRow&, const Outcome&)>;

// Waits until every serial is listed again, or the time is up.
void waitForReplug(const QSet<QString>& serials) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplugWaitMs);
    for (;;) {
        QSet<QString> listed;
        for (const core::BridgeListing& bridge : core::listBridges()) {
            listed.insert(bridge.serialNumber);
        }
        if (listed.contains(serials) || std::chrono::steady_clock::now() >= end) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// One round of the tray. With `reopenLost`, the rows a bridge unplugged
// mid-round left run in a round of their own once this one has closed every
// bridge; without, they run on the bridge that went, and fail.
void applyRound(const std::vector<BatchRow>& rows, int jobs, int timeoutMs, const RowDone& done,
                bool force, const ClosedLate& closedLate, const RowControl& control,
                bool reopenLost) {
    // One group per serial number, in the order of their first rows.
    std::vector<std::vector<const BatchRow*>> groups;
    std::map<QString, std::size_t> groupOf;
    for (const BatchRow& row : rows) {
        const auto [at, added] = groupOf.try_emplace(row.serial, groups.size());
        if (added) {
            groups.emplace_back();
        }
        groups[at->second].push_back(&row);
    }
    // hidraw holds one lock over every hidraw device for the whole of a
    // blocked write (up to 5 s), an open waits for it, and every request
    // after a waiting open waits too: an open while rows run would let one
    // NAKing bridge stall the others past their timeouts. So every bridge
    // is opened before the first write; the opens themselves may overlap.
    std::vector<std::unique_ptr<Conversation>> bridges(groups.size());
    std::vector<Outcome> opened(groups.size());
    runInParallel(groups.size(), jobs, [&](std::size_t g) {
        bridges[g] = std::make_unique<Conversation>(control.remedies);
        opened[g] = openForSetting(*bridges[g], groups[g].front()->serial);
    });
    std::vector<Outcome> last(groups.size());
    // Each group's last row that ran: a stop, or its bridge going, may
    // leave later ones out.
    std::vector<const BatchRow*> lastRun(groups.size(), nullptr);
    // Where each group stopped when its bridge went: its rows from there on
    // are left for a bridge reopened once nothing writes any more.
    std::vector<std::size_t> leftFrom(groups.size(), 0);
    std::mutex doneMutex;
    runInParallel(groups.size(), jobs, [&](std::size_t g) {
        for (std::size_t r = 0; r < groups[g].size(); ++r) {
            if (control.stop && control.stop->load()) {
                break;
            }
            const BatchRow& row = *groups[g][r];
            PhaseHook phase;
            if (control.phase) {
                phase = [&](RowPhase now) { control.phase(row, now); };
            }
            const bool open = opened[g].exitCode == kExitOk;
            last[g] = open ? setOpened(*bridges[g], row.changes, true, timeoutMs, force, phase)
                           : opened[g];
            lastRun[g] = &row;
            {
                const std::lock_guard lock(doneMutex);
                done(row, last[g]);
            }
            if (open && reopenLost && bridges[g]->gone() && r + 1 < groups[g].size()) {
                leftFrom[g] = r + 1;
                return;
            }
        }
    });
    // A close takes the same lock: closed only now, when no row writes any
    // more. Each close waits for its FIFO to drain, so they overlap too.
    std::vector<Outcome> closed = last;
    std::vector<char> changed(groups.size(), 0);
    runInParallel(groups.size(), jobs,
                  [&](std::size_t g) { changed[g] = bridges[g]->closeAfterWriting(closed[g]); });
    std::vector<BatchRow> left;
    QSet<QString> replugged;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (changed[g] && lastRun[g]) {
            bridges[g]->tell(closed[g]);
            if (closedLate) {
                closedLate(*lastRun[g], last[g], closed[g]);
            }
        }
        if (leftFrom[g] > 0) {
            replugged.insert(groups[g].front()->serial);
            for (std::size_t r = leftFrom[g]; r < groups[g].size(); ++r) {
                left.push_back(*groups[g][r]);
            }
        }
    }
    if (!left.empty() && !(control.stop && control.stop->load())) {
        waitForReplug(replugged);
        applyRound(left, jobs, timeoutMs, done, force, closedLate, control, false);
    }
}

} // namespace

void applyRows(const std::vector<BatchRow>& rows, int jobs, int timeoutMs,
               const std::function<void(const BatchRow&, const Outcome&)>& done, bool force,
               const ClosedLate& closedLate, const RowControl& control) {
    applyRound(rows, jobs, timeoutMs, done, force, closedLate, control, true);
}

QJsonObject plannedObject(const core::NetworkChanges& changes) {
    QJsonObject planned;
    const std::array<std::pair<const char*, const QString*>, 3> addresses = {
        std::pair{"ip", &changes.ip}, std::pair{"mask", &changes.mask},
        std::pair{"gateway", &changes.gateway}};
    for (const auto& [key, value] : addresses) {
        if (!value->isEmpty()) {
            planned.insert(QLatin1String(key), shownAddress(*value));
        }
    }
    if (changes.dhcpEnabled) {
        planned.insert(QStringLiteral("dhcp"),
                       *changes.dhcpEnabled ? QStringLiteral("on") : QStringLiteral("off"));
    }
    return planned;
}

QJsonObject reportObject(const BatchRow& row, const Outcome& outcome) {
    QJsonObject object;
    object.insert(QStringLiteral("serial"), printable(row.serial));
    object.insert(QStringLiteral("line"), row.line);
    object.insert(QStringLiteral("result"), resultName(outcome.result));
    object.insert(QStringLiteral("exit"), outcome.exitCode);
    object.insert(QStringLiteral("message"), outcome.message);
    object.insert(QStringLiteral("planned"), plannedObject(row.changes));
    object.insert(QStringLiteral("sent"), QJsonArray::fromStringList(outcome.sent));
    object.insert(QStringLiteral("unconfirmed"), QJsonArray::fromStringList(outcome.unconfirmed));
    object.insert(QStringLiteral("changes"), QJsonArray::fromStringList(outcome.changes));
    object.insert(QStringLiteral("before"),
                  settingsObject(outcome.before, outcome.beforeUnreadable));
    object.insert(QStringLiteral("after"), settingsObject(outcome.after, outcome.afterUnreadable));
    return object;
}

FormerReport readFormerReport(const QByteArray& content) {
    FormerReport former;
    for (const QByteArray& line : content.split('\n')) {
        if (line.trimmed().isEmpty()) {
            continue;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            ++former.unreadable;
            continue;
        }
        const QJsonObject object = document.object();
        const QString serial = object.value(QStringLiteral("serial")).toString();
        const int planLine = object.value(QStringLiteral("line")).toInt();
        if (serial.isEmpty() || planLine <= 0) {
            // The run's first line, which names the plan.
            continue;
        }
        former.rows[serial][planLine] = object;
    }
    return former;
}

namespace {

bool isOk(const QJsonObject& line) {
    return line.value(QStringLiteral("result")).toString() == resultName(Result::Ok);
}

const QJsonObject* formerLine(const FormerReport& former, const BatchRow& row) {
    const auto serial = former.rows.constFind(printable(row.serial));
    if (serial == former.rows.cend()) {
        return nullptr;
    }
    const auto line = serial->find(row.line);
    return line == serial->end() ? nullptr : &line->second;
}

} // namespace

std::vector<std::optional<QJsonObject>> rowsDone(const FormerReport& former,
                                                 const std::vector<BatchRow>& rows) {
    std::vector<std::optional<QJsonObject>> done(rows.size());
    QSet<QString> runningAgain;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const BatchRow& row = rows[i];
        const QJsonObject* line = formerLine(former, row);
        bool isDone =
            line && isOk(*line) && !runningAgain.contains(row.serial) &&
            line->value(QStringLiteral("planned")).toObject() == plannedObject(row.changes);
        if (isDone) {
            const std::map<int, QJsonObject>& ofSerial = former.rows[printable(row.serial)];
            for (auto later = ofSerial.upper_bound(row.line); later != ofSerial.end(); ++later) {
                isDone = isDone && isOk(later->second);
            }
        }
        if (isDone) {
            done[i] = *line;
        } else {
            runningAgain.insert(row.serial);
        }
    }
    return done;
}

namespace {
// A row sends at most a dozen lines (its first read, four settings, the
// read-back and the questions asked again).
constexpr qsizetype kMaxToldLines = 16;
} // namespace

QString sentBefore(const FormerReport& former, const BatchRow& row) {
    const QJsonObject* line = formerLine(former, row);
    if (!line) {
        return {};
    }
    // The report may come from another machine, or be edited: its lines are
    // quoted as plain text, each cut short, and only so many of them.
    const auto listed = [](const QStringList& texts) {
        QStringList shown;
        for (qsizetype i = 0; i < std::min(texts.size(), kMaxToldLines); ++i) {
            shown.append(printableCut(texts[i], kMaxQuotedField));
        }
        if (texts.size() > kMaxToldLines) {
            shown.append(QStringLiteral("and %1 more").arg(texts.size() - kMaxToldLines));
        }
        return shown.join(QStringLiteral(", "));
    };
    QStringList settings;
    for (const QJsonValue& sent : line->value(QStringLiteral("sent")).toArray()) {
        // Questions change nothing; set commands carry a '='.
        if (const QString text = sent.toString();
            text.contains(QLatin1Char('=')) && text != core::queryCommands().constFirst()) {
            settings.append(text);
        }
    }
    if (settings.isEmpty()) {
        return {};
    }
    QStringList unconfirmed;
    for (const QJsonValue& value : line->value(QStringLiteral("unconfirmed")).toArray()) {
        unconfirmed.append(value.toString());
    }
    QString text = QStringLiteral("%1 line %2: the former run sent %3")
                       .arg(printableCut(row.serial, kMaxQuotedField))
                       .arg(row.line)
                       .arg(listed(settings));
    if (!unconfirmed.isEmpty()) {
        text += QStringLiteral(" (%1 without a verdict: it may have reached the device)")
                    .arg(listed(unconfirmed));
    }
    return text + QStringLiteral("; the row runs again and sends its settings again");
}

ReportWriter::ReportWriter() : m_sync(::fdatasync) {}

bool ReportWriter::open(const QString& path, const QJsonObject& first) {
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = QStringLiteral("writing the report %1: %2; choose a file you may write")
                      .arg(path, m_file.errorString());
        return false;
    }
    // A file just made is found after a power cut only once its folder's
    // entry is on the disk too.
    if (const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return write(first);
}

bool ReportWriter::write(const QJsonObject& object) {
    const std::lock_guard lock(m_mutex);
    if (!m_error.isEmpty()) {
        return false;
    }
    const QByteArray line = jsonLine(object).toUtf8();
    if (m_file.write(line) != line.size() || !m_file.flush()) {
        m_error = QStringLiteral("writing the report %1: %2; free some space or choose "
                                 "another file")
                      .arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    // To the disk, not only to the kernel: a row whose line is lost to a
    // power cut runs again on --resume and sends its settings twice. A pipe
    // or a terminal has nothing to sync (EINVAL).
    if (m_sync(m_file.handle()) != 0 && errno != EINVAL) {
        m_error = QStringLiteral("writing the report %1 to the disk: %2; check the disk, or "
                                 "choose a file on another one")
                      .arg(m_file.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace tray
