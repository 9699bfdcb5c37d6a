#include "tray/CsvBatch.h"

#include "core/AddressCheck.h"
#include "core/SubnetCheck.h"
#include "tray/Shown.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <array>

namespace tray {

namespace {

constexpr std::array kColumns = {"serial", "ip", "mask", "gateway", "dhcp"};
enum Column { kSerial, kIp, kMask, kGateway, kDhcp };
constexpr qsizetype kAbsent = -1;

QString columnNames(const QString& separator) {
    QStringList names;
    for (const char* name : kColumns) {
        names.append(QLatin1String(name));
    }
    return names.join(separator);
}

QString columnList() {
    return columnNames(QStringLiteral(", "));
}

// One line's cells; a quoted cell may hold commas and doubled quotes. False
// when a quote is left open.
bool splitCells(const QString& line, QStringList& cells) {
    cells.clear();
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                cell += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            cells.append(cell.trimmed());
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.append(cell.trimmed());
    return !quoted;
}

// A field as a problem quotes it.
QString quoted(const QString& field) {
    return printableCut(field, kMaxQuotedField);
}

// Each problem once, in the order found, which is line order.
class Problems {
public:
    explicit Problems(Batch& batch) : m_batch(batch) {}
    void error(int line, const QString& why, const char* column = "") {
        add(m_batch.errors, line, why, column, true);
    }
    void conflict(int line, const QString& why, const char* column) {
        add(m_batch.conflicts, line, why, column, true);
    }
    // Told even past the listed ones: why the reading stopped.
    void last(int line, const QString& why) { add(m_batch.errors, line, why, "", false); }

private:
    void add(QStringList& list, int line, const QString& why, const char* column, bool capped) {
        const QString problem = QStringLiteral("line %1: %2").arg(line).arg(why);
        if (m_told.contains(problem)) {
            return;
        }
        if (capped && m_batch.problems.size() >= kMaxListedProblems) {
            ++m_batch.unlisted;
            return;
        }
        m_told.insert(problem);
        list.append(problem);
        m_batch.problems.append(problem);
        m_batch.places.push_back({line, QLatin1String(column), problem});
    }
    Batch& m_batch;
    QSet<QString> m_told;
};

// The header's column positions; false when it is no header of a plan.
bool readHeader(int line, const QStringList& cells, std::array<qsizetype, kColumns.size()>& at,
                Problems& problems) {
    at.fill(kAbsent);
    bool ok = true;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const QString name = cells[i].toLower();
        const auto known = std::find_if(kColumns.begin(), kColumns.end(),
                                        [&](const char* c) { return name == QLatin1String(c); });
        if (known == kColumns.end()) {
            problems.error(line, QStringLiteral("column \"%1\" is unknown (the columns are %2)")
                                     .arg(quoted(cells[i]), columnList()));
            ok = false;
            continue;
        }
        qsizetype& position = at[static_cast<std::size_t>(known - kColumns.begin())];
        if (position != kAbsent) {
            problems.error(line,
                           QStringLiteral("column \"%1\" is named twice").arg(quoted(cells[i])));
            ok = false;
        }
        position = i;
    }
    if (at[kSerial] == kAbsent) {
        problems.error(line, QStringLiteral("the header names no column serial (the columns are "
                                            "%1; only serial is needed)")
                                 .arg(columnList()));
        ok = false;
    }
    return ok;
}

std::optional<core::Octets> addressOf(const QString& text) {
    return text.isEmpty() ? std::nullopt : core::parseAddress(text);
}

} // namespace

std::optional<QString> planText(const QByteArray& bytes, QString& error) {
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) {
        error = QStringLiteral("holds a NUL byte at offset %1: it is no text file; a plan is a "
                               "CSV file saved as UTF-8")
                    .arg(nul);
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        error = QStringLiteral("is not UTF-8 text; save the plan as a CSV file in UTF-8");
        return std::nullopt;
    }
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    return text;
}

std::optional<bool> parseDhcp(const QString& text) {
    const QString word = text.toLower();
    if (word == QLatin1String("on") || word == QLatin1String("1")) {
        return true;
    }
    if (word == QLatin1String("off") || word == QLatin1String("0")) {
        return false;
    }
    return std::nullopt;
}

Batch parseBatch(const QString& text) {
    Batch batch;
    Problems problems(batch);
    QString content = text;
    if (content.startsWith(QChar(0xFEFF))) {
        content.remove(0, 1);
    }
    const QStringList lines = content.split(QLatin1Char('\n'));
    std::array<qsizetype, kColumns.size()> at{};
    bool haveHeader = false;
    qsizetype headerCells = 0;
    // Where each serial and each IP address was first seen.
    QHash<QString, int> serialLines;
    QHash<quint32, int> ipLines;
    QStringList cells;

    for (qsizetype n = 0; n < lines.size(); ++n) {
        const int line = static_cast<int>(n + 1);
        QString raw = lines[n];
        if (raw.endsWith(QLatin1Char('\r'))) {
            raw.chop(1);
        }
        if (raw.trimmed().isEmpty()) {
            continue;
        }
        const bool closed = splitCells(raw, cells);
        if (!closed) {
            problems.error(line, QStringLiteral("a quote is not closed"));
        }
        if (!haveHeader) {
            // The first line that is not blank is the header, however
            // broken: a later line read as one would be told wrongly.
            haveHeader = true;
            headerCells = cells.size();
            if (!closed || !readHeader(line, cells, at, problems)) {
                // Rows can be read only by the header's columns.
                break;
            }
            continue;
        }
        if (!closed) {
            continue;
        }
        if (static_cast<int>(batch.rows.size()) >= kMaxPlanRows) {
            problems.last(line, QStringLiteral("the plan has more than %1 rows; a plan holds one "
                                               "row per attached bridge: split it")
                                    .arg(kMaxPlanRows));
            break;
        }
        if (cells.size() != headerCells) {
            problems.error(line, QStringLiteral("%1 fields where the header has %2")
                                     .arg(cells.size())
                                     .arg(headerCells));
            continue;
        }
        const auto cell = [&](Column column) {
            return at[column] == kAbsent ? QString() : cells[at[column]];
        };
        BatchRow row;
        row.line = line;
        row.serial = cell(kSerial);
        bool wellFormed = true;
        if (row.serial.isEmpty()) {
            problems.error(line, QStringLiteral("serial is empty"), kColumns[kSerial]);
            wellFormed = false;
        }
        const std::array<std::pair<Column, QString*>, 3> addresses = {
            std::pair{kIp, &row.changes.ip}, std::pair{kMask, &row.changes.mask},
            std::pair{kGateway, &row.changes.gateway}};
        for (const auto& [column, target] : addresses) {
            *target = cell(column);
            if (!target->isEmpty() && !core::isAddress(*target)) {
                problems.error(
                    line,
                    QStringLiteral("%1 \"%2\" is not an address (%3)")
                        .arg(QLatin1String(kColumns[column]), quoted(*target), core::addressRule()),
                    kColumns[column]);
                wellFormed = false;
            }
        }
        if (const QString dhcp = cell(kDhcp); !dhcp.isEmpty()) {
            row.changes.dhcpEnabled = parseDhcp(dhcp);
            if (!row.changes.dhcpEnabled) {
                problems.error(
                    line, QStringLiteral("dhcp \"%1\" is neither on nor off").arg(quoted(dhcp)),
                    kColumns[kDhcp]);
                wellFormed = false;
            }
        }
        // A repeat is told even when either row has other problems: once
        // those are mended, the repeat would be the next run's news.
        if (const auto seen = serialLines.constFind(row.serial); seen != serialLines.cend()) {
            problems.conflict(line,
                              QStringLiteral("serial \"%1\" is on line %2 too")
                                  .arg(quoted(row.serial))
                                  .arg(*seen),
                              kColumns[kSerial]);
        } else if (!row.serial.isEmpty()) {
            serialLines.insert(row.serial, line);
        }
        const std::optional<core::Octets> ip = addressOf(row.changes.ip);
        if (ip) {
            const quint32 bits = core::toBits(*ip);
            if (const auto seen = ipLines.constFind(bits); seen != ipLines.cend()) {
                problems.conflict(line,
                                  QStringLiteral("ip \"%1\" is on line %2 too")
                                      .arg(quoted(row.changes.ip))
                                      .arg(*seen),
                                  kColumns[kIp]);
            } else {
                ipLines.insert(bits, line);
            }
        }
        if (!wellFormed) {
            continue;
        }
        const std::array<const QString*, 3> cellOf = {&row.changes.ip, &row.changes.mask,
                                                      &row.changes.gateway};
        const std::array<const char*, 3> nameOf = {"ip", "mask", "gateway"};
        for (const core::SubnetProblem& p : core::subnetProblems(ip, addressOf(row.changes.mask),
                                                                 addressOf(row.changes.gateway))) {
            const auto field = static_cast<std::size_t>(p.field);
            problems.conflict(
                line,
                QStringLiteral("%1 \"%2\" %3")
                    .arg(QLatin1String(nameOf[field]), quoted(*cellOf[field]), p.reason),
                nameOf[field]);
        }
        batch.rows.push_back(std::move(row));
    }
    if (!haveHeader) {
        problems.error(1, QStringLiteral("the file is empty: a plan begins with a header "
                                         "naming its columns, such as %1")
                              .arg(planHeader()));
    }
    if (!batch.errors.isEmpty()) {
        batch.rows.clear();
    }
    return batch;
}

QString planHeader() {
    return columnNames(QStringLiteral(","));
}

QString csvCell(const QString& value) {
    if (!value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('"'))) {
        return value;
    }
    QString quoted = value;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace tray
