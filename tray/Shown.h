// How the engine shows a device's text and settings, in its messages and
// reports and for the command line's output. Text that came from a device
// is shown as plain text only: its control bytes are escaped, never sent
// to a terminal.
#pragma once

#include "core/ResponseParser.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <vector>

namespace tray {

// Control characters and the bytes above 0x7F (widened to U+FF80 and up on
// the way in) as \xNN; everything else as it is.
QString printable(const QString& text);

// printable(text), cut to its first `limit` characters with "..." after
// them when it is longer: a message quotes a value, it does not echo a
// file or a line of noise back whole.
QString printableCut(const QString& text, qsizetype limit);

// A value as the device wrote it, with dots where an address has commas.
QString shownAddress(const QString& value);

// One setting as it is shown: addresses with dots where the
// device wrote commas, DHCP as on or off, and nothing for no answer.
struct ShownSetting {
    const char* key;
    QString value;
    bool answered;
};
std::vector<ShownSetting> shownSettings(const protocol::ResponseFields& fields);

// "ip 10.0.0.20" lines.
QString settingsText(const protocol::ResponseFields& fields);
// The five settings, each a string as printable() shows it or null for no
// answer or an unreadable one; the unreadable answers, if any, beside them
// under "unreadable".
QJsonObject settingsObject(const protocol::ResponseFields& fields,
                           const QMap<QString, QString>& unreadable = {});

// One object as a line of JSON Lines, newline included.
QString jsonLine(const QJsonObject& object);

} // namespace tray
