// The device's answers as the command line takes them: a value counts only
// when it has its setting's form. A line cut or garbled on the way (bytes
// lost, two lines glued, line noise) is unreadable, never a setting.
#pragma once

#include "core/ResponseParser.h"
#include "protocol/DeviceProtocol.h"

#include <QMap>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace tray {

using protocol::Setting;

// "ip", "mac", "mask", "gateway", "dhcp": the names of the output and report.
const char* answerName(Setting key);

// An unreadable answer is kept for diagnosis, cut to this many characters
// (before escaping): a device line may be up to 4096.
constexpr qsizetype kMaxKeptAnswer = 64;

// IP address, mask and gateway: four decimal octets (commas as the device
// writes them, or dots); MAC: six hex pairs with ':' or '-'; DHCP: 0 or 1.
bool hasItsForm(Setting key, const QString& value);

// Answers that did not have their form, by name, as printable() shows them
// and bounded by kMaxKeptAnswer.
using Unreadable = QMap<QString, QString>;

// "ip (\"192,168\"), dhcp (\"\")", for messages.
QString unreadableList(const Unreadable& unreadable);

// The answers of one query as they came: the last answer for each setting
// wins, as in the dialog.
class RawAnswers {
public:
    // A line as the receive path cut it, before any parsing.
    void feedLine(const QString& line);
    void clear(Setting key) { m_raw[protocol::indexOf(key)].reset(); }
    void clearAll() { m_raw = {}; }
    bool answered(Setting key) const { return m_raw[protocol::indexOf(key)].has_value(); }
    bool allAnswered() const;
    // Takes back from `former` the answers of the settings not answered since.
    void keepUnanswered(const RawAnswers& former);

    // The well-formed values only; the others go to `unreadable`.
    protocol::ResponseFields taken(Unreadable& unreadable) const;
    // The settings answered in a form that is not theirs.
    std::vector<Setting> malformed() const;
    // The settings not answered at all, by name: "ip, mac".
    QString missing() const;

private:
    std::array<std::optional<QString>, protocol::kSettings.size()> m_raw;
};

} // namespace tray
