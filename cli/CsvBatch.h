// The rows of an apply file: serial,ip,mask,gateway,dhcp.
#pragma once

#include "core/DeviceCommands.h"

#include <QString>
#include <vector>

namespace cli {

struct BatchRow {
    int line = 0;
    QString serial;
    core::NetworkChanges changes;
};

struct Batch {
    std::vector<BatchRow> rows;
    // Set when any row is wrong: names the line, the column and the value.
    QString error;
};

// Checks every row before any is used: a header with the five columns in
// any order, a serial number in each row and once only, addresses, and
// dhcp as on or off. Empty cells leave a setting alone; a quoted cell may
// hold commas. Blank lines are skipped.
Batch parseBatch(const QString& text);

// "on" or "off" (also 1 and 0, any letter case); nothing for anything else.
std::optional<bool> parseDhcp(const QString& text);

} // namespace cli
