// The rows of an apply file, and the CSV that inventory writes for it.
#pragma once

#include "core/DeviceCommands.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tray {

// A plan is one row per attached bridge; a file far beyond that is a
// mistake (a log, an image), refused before it is read or parsed whole.
constexpr qint64 kMaxPlanBytes = 1024 * 1024;
constexpr int kMaxPlanRows = 4096;
// Past this many, the problems of a file are counted, not listed.
constexpr int kMaxListedProblems = 100;
// A field that a problem quotes is cut to this many characters, as an
// unreadable answer is.
constexpr qsizetype kMaxQuotedField = 64;

struct BatchRow {
    int line = 0;
    QString serial;
    core::NetworkChanges changes;
};

struct Batch {
    // Empty when there are errors; with conflicts only, the rows as they
    // stand, for --force.
    std::vector<BatchRow> rows;
    // What makes the file no plan: its header, a field count, a value that
    // is no address or no on/off. Each names the line, the field and the
    // value (cut to kMaxQuotedField), and each is told once.
    QStringList errors;
    // Rows that are well formed but do not fit together or with their
    // subnet: a serial or an IP address twice, a mask with holes, a gateway
    // outside the subnet, an IP that is the network or broadcast address.
    QStringList conflicts;
    // Both kinds together, in line order: what a person is told.
    QStringList problems;
    // Problems found beyond those listed.
    int unlisted = 0;
    // Where each listed problem is, for a front end that marks the cell:
    // its line, the column it is about (empty for the line or the header as
    // a whole) and its text as listed above.
    struct Place {
        int line = 0;
        QString column;
        QString text;
    };
    std::vector<Place> places;
};

// The file's text: UTF-8, with or without a byte-order mark. Nothing, and
// `error` set, for a file that is no text (a NUL byte, bytes that are not
// UTF-8).
std::optional<QString> planText(const QByteArray& bytes, QString& error);

// Checks every row before any is used. The header names the columns in any
// order, serial among them; a column left out leaves that setting as each
// device has it, and so does an empty cell. dhcp is on or off. A quoted
// cell may hold commas and doubled quotes; CRLF line ends and blank lines
// are fine.
Batch parseBatch(const QString& text);

// "on" or "off" (also 1 and 0, any letter case); nothing for anything else.
std::optional<bool> parseDhcp(const QString& text);

// The header of a plan with every column, and one cell as CSV writes it:
// quoted when it holds a comma or a quote.
QString planHeader();
QString csvCell(const QString& value);

} // namespace tray
