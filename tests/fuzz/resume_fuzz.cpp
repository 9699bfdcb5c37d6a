// Any bytes as the report given to `apply --resume`, against a plan of its
// own (the input up to the first NUL byte, or the README's tray): the
// reader must skip only rows the report shows ok with the same plan line
// and planned settings, rerun the later rows of a serial once one reruns,
// and say what the former run sent in plain, bounded text.
#include "tray/Apply.h"
#include "tray/CsvBatch.h"
#include "tray/Provisioning.h"
#include "tray/Shown.h"

#include <QByteArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Sent settings are a few short command lines, each quoted cut short.
constexpr qsizetype kMaxToldChars = 4096;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

const char kTray[] = "serial,ip,mask,gateway,dhcp\n"
                     "1001,192.168.0.10,255.255.255.0,192.168.0.1,off\n"
                     "1002,10.0.0.21,255.0.0.0,10.0.0.1,on\n"
                     "1003,192.168.0.11,255.255.255.0,192.168.0.1,off\n"
                     "1001,,,,on\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype nul = input.indexOf('\0');
    std::vector<tray::BatchRow> rows;
    if (nul >= 0) {
        rows = tray::parseBatch(QString::fromUtf8(input.left(nul))).rows;
    }
    if (rows.empty()) {
        rows = tray::parseBatch(QString::fromLatin1(kTray)).rows;
    }
    const QByteArray report = nul >= 0 ? input.mid(nul + 1) : input;

    const tray::FormerReport former = tray::readFormerReport(report);
    Check(former.unreadable >= 0, "a count of unreadable lines");
    const std::vector<std::optional<QJsonObject>> done = tray::rowsDone(former, rows);
    Check(done.size() == rows.size(), "a verdict per row");

    QSet<QString> rerun;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const tray::BatchRow& row = rows[i];
        if (done[i]) {
            const QJsonObject& line = *done[i];
            Check(!rerun.contains(row.serial), "once a serial reruns, its later rows do too");
            Check(line.value(QStringLiteral("result")).toString() ==
                      tray::resultName(tray::Result::Ok),
                  "a row skipped was ok");
            Check(line.value(QStringLiteral("serial")).toString() == tray::printable(row.serial),
                  "a row skipped is its own serial's");
            Check(line.value(QStringLiteral("line")).toInt() == row.line,
                  "a row skipped is on its own plan line");
            Check(line.value(QStringLiteral("planned")).toObject() ==
                      tray::plannedObject(row.changes),
                  "a row skipped planned the same settings");
            continue;
        }
        rerun.insert(row.serial);
        const QString told = tray::sentBefore(former, row);
        Check(told.size() <= kMaxToldChars, "what the former run sent is told cut short");
        for (const QChar c : told) {
            Check(c.unicode() >= 0x20 && c.unicode() != 0x7F, "what is told is plain text");
        }
    }
    return 0;
}
