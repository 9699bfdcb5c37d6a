/*
 * Reads the text of an apply file into rows, or into one error that names the line. parseBatch
 * cuts the text into lines, splitCells cuts each line into cells, and the header fixes where each
 * column stands for all later rows. The first problem ends the reading and throws away the rows
 * gathered so far, so a caller sees either the whole plan or none of it.
 */
#include "cli/CsvBatch.h"

#include "core/AddressCheck.h"

#include <QSet>
#include <QStringList>
#include <array>

namespace cli {

namespace {

constexpr std::array kColumns = {"serial", "ip", "mask", "gateway", "dhcp"};
// Indexes both kColumns and the table of positions in parseBatch, so its order must follow the
// names above.
enum Column { kSerial, kIp, kMask, kGateway, kDhcp };

// One line's cells; a quoted cell may hold commas and doubled quotes. False
// when a quote is left open.
bool splitCells(const QString& line, QStringList& cells) {
    // Cells are trimmed, quoted ones too: 1001, "a,b" , gives "1001", "a,b" and an empty third
    // cell.
    cells.clear();
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // A doubled quote must be tested before a single one, or the first of the pair would
            // close the cell: "a""b" reads as a"b.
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
    // No comma follows the last cell, so it is added here; a line ending in a comma thus gets an
    // empty last cell.
    cells.append(cell.trimmed());
    return !quoted;
}

} // namespace

// Does not trim, so " on" is turned down; parseBatch hands in cells that are trimmed already.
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
    QString content = text;
    // A byte order mark would otherwise stick to the first column's name, and the header would not
    // be recognised.
    if (content.startsWith(QChar(0xFEFF))) {
        content.remove(0, 1);
    }
    // Lines are cut before quotes are looked at, so a quoted cell cannot run over a line break.
    const QStringList lines = content.split(QLatin1Char('\n'));
    std::array<qsizetype, kColumns.size()> at{};
    bool haveHeader = false;
    QSet<QString> serials;
    QStringList cells;
    const auto fail = [&](int line, const QString& why) {
        batch.rows.clear();
        batch.error = QStringLiteral("line %1: %2").arg(line).arg(why);
        return batch;
    };

    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Counts from 1 and includes blank lines, so it matches what an editor shows.
        const int line = static_cast<int>(n + 1);
        QString raw = lines[n];
        if (raw.endsWith(QLatin1Char('\r'))) {
            raw.chop(1);
        }
        if (raw.trimmed().isEmpty()) {
            continue;
        }
        if (!splitCells(raw, cells)) {
            return fail(line, QStringLiteral("a quote is not closed"));
        }
        if (!haveHeader) {
            for (std::size_t c = 0; c < kColumns.size(); ++c) {
                // Maps each column to its place in this file: with "ip,serial,..." at[kSerial] is
                // 1 and at[kIp] is 0. Names must match in letter case.
                at[c] = cells.indexOf(QLatin1String(kColumns[c]));
                if (at[c] < 0 || cells.count(QLatin1String(kColumns[c])) != 1) {
                    return fail(line, QStringLiteral("the header must name the columns "
                                                     "serial,ip,mask,gateway,dhcp once each"));
                }
            }
            // All five names were found once each, so any other count means a further column.
            if (cells.size() != static_cast<qsizetype>(kColumns.size())) {
                return fail(line, QStringLiteral("the header has columns other than "
                                                 "serial,ip,mask,gateway,dhcp"));
            }
            haveHeader = true;
            continue;
        }
        // Also keeps every index in the position table within this row's cells.
        if (cells.size() != static_cast<qsizetype>(kColumns.size())) {
            return fail(line, QStringLiteral("%1 cells where the header has 5").arg(cells.size()));
        }
        BatchRow row;
        row.line = line;
        row.serial = cells[at[kSerial]];
        if (row.serial.isEmpty()) {
            return fail(line, QStringLiteral("the serial number is empty"));
        }
        if (serials.contains(row.serial)) {
            return fail(
                line,
                QStringLiteral("serial number \"%1\" is in an earlier row too").arg(row.serial));
        }
        serials.insert(row.serial);
        // These point into the local row, so they are used up before the row is moved into the
        // batch.
        const std::array<std::pair<Column, QString*>, 3> addresses = {
            std::pair{kIp, &row.changes.ip}, std::pair{kMask, &row.changes.mask},
            std::pair{kGateway, &row.changes.gateway}};
        for (const auto& [column, target] : addresses) {
            *target = cells[at[column]];
            if (!target->isEmpty() && !core::isAddress(*target)) {
                return fail(
                    line, QStringLiteral("%1 \"%2\" is not an address (%3)")
                              .arg(QLatin1String(kColumns[column]), *target, core::addressRule()));
            }
        }
        const QString& dhcp = cells[at[kDhcp]];
        if (!dhcp.isEmpty()) {
            row.changes.dhcpEnabled = parseDhcp(dhcp);
            // Tests whether a value is there, not whether it is true: "off" passes as a present
            // false.
            if (!row.changes.dhcpEnabled) {
                return fail(line, QStringLiteral("dhcp \"%1\" is neither on nor off").arg(dhcp));
            }
        }
        batch.rows.push_back(std::move(row));
    }
    // A header without rows is no error and gives an empty batch.
    if (!haveHeader) {
        return fail(1, QStringLiteral("the file is empty: it needs the header "
                                      "serial,ip,mask,gateway,dhcp"));
    }
    return batch;
}

} // namespace cli
