// Any bytes as a plan file given to `apply`: the parser and its checks must
// refuse what is no plan with problems a person can read, each quoting a
// field cut short, in line order and each once; and the rows of a plan they
// take must survive being written back as CSV and read again.
#include "core/AddressCheck.h"
#include "tray/CsvBatch.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A problem is its line, the field, the value cut to 64 characters, and the
// rule: well under this.
constexpr qsizetype kMaxProblemChars = 512;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool SameRows(const std::vector<tray::BatchRow>& a, const std::vector<tray::BatchRow>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].serial != b[i].serial || a[i].changes.ip != b[i].changes.ip ||
            a[i].changes.mask != b[i].changes.mask ||
            a[i].changes.gateway != b[i].changes.gateway ||
            a[i].changes.dhcpEnabled != b[i].changes.dhcpEnabled) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    const std::optional<QString> text = tray::planText(bytes, error);
    if (!text) {
        Check(!error.isEmpty(), "a file that is no text is told why");
        return 0;
    }
    const tray::Batch batch = tray::parseBatch(*text);

    Check(batch.problems.size() == batch.errors.size() + batch.conflicts.size(),
          "the problems are the errors and the conflicts");
    Check(batch.problems.size() <= tray::kMaxListedProblems + 1, "the problems listed are capped");
    Check(batch.unlisted >= 0, "a count of problems left unlisted");
    Check(batch.errors.isEmpty() || batch.rows.empty(), "a plan with errors has no rows");
    Check(static_cast<int>(batch.rows.size()) <= tray::kMaxPlanRows, "the rows are capped");

    static const QRegularExpression lineOf(QStringLiteral("^line (\\d+): "));
    QSet<QString> told;
    int lastLine = 0;
    for (const QString& problem : batch.problems) {
        Check(problem.size() <= kMaxProblemChars, "a problem quotes its field cut short");
        Check(!told.contains(problem), "each problem is told once");
        told.insert(problem);
        const QRegularExpressionMatch match = lineOf.match(problem);
        Check(match.hasMatch(), "a problem names its line");
        const int line = match.captured(1).toInt();
        Check(line >= lastLine, "the problems come in line order");
        lastLine = line;
        for (const QChar c : problem) {
            Check(c.unicode() >= 0x20 && c.unicode() != 0x7F, "a problem is plain text");
        }
    }

    int lastRowLine = 1;
    for (const tray::BatchRow& row : batch.rows) {
        Check(row.line > lastRowLine, "rows come after the header, in line order");
        lastRowLine = row.line;
        Check(!row.serial.isEmpty(), "a row names its bridge");
        for (const QString* address : {&row.changes.ip, &row.changes.mask, &row.changes.gateway}) {
            Check(address->isEmpty() || core::isAddress(*address), "a row's address is one");
        }
    }

    // What inventory would write of these rows reads back as the same rows.
    if (!batch.rows.empty()) {
        QString written = tray::planHeader() + QLatin1Char('\n');
        for (const tray::BatchRow& row : batch.rows) {
            const std::optional<bool> dhcp = row.changes.dhcpEnabled;
            written +=
                QStringList{tray::csvCell(row.serial), tray::csvCell(row.changes.ip),
                            tray::csvCell(row.changes.mask), tray::csvCell(row.changes.gateway),
                            dhcp ? QString::fromLatin1(*dhcp ? "on" : "off") : QString()}
                    .join(QLatin1Char(',')) +
                QLatin1Char('\n');
        }
        const tray::Batch again = tray::parseBatch(written);
        Check(again.errors.isEmpty(), "a plan written back has no errors");
        Check(SameRows(again.rows, batch.rows), "a plan written back reads as the same rows");
    }
    return 0;
}
