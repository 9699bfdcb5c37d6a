#include "tray/Answers.h"

#include "core/AddressCheck.h"
#include "tray/Shown.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace tray {

namespace {

std::size_t indexOf(AnswerKey key) {
    return static_cast<std::size_t>(key);
}

bool isMac(const QString& value) {
    static const QRegularExpression mac(
        QStringLiteral("^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}$"));
    return mac.match(value).hasMatch();
}

} // namespace

const char* answerName(AnswerKey key) {
    static constexpr std::array kNames = {"ip", "mac", "mask", "gateway", "dhcp"};
    return kNames[indexOf(key)];
}

QString questionFor(AnswerKey key) {
    return QStringLiteral("U2XK1NWP%1?").arg(indexOf(key) + 1);
}

bool hasItsForm(AnswerKey key, const QString& value) {
    switch (key) {
    case AnswerKey::Ip:
    case AnswerKey::Mask:
    case AnswerKey::Gateway:
        return core::parseReportedAddress(value).has_value();
    case AnswerKey::Mac:
        return isMac(value);
    case AnswerKey::Dhcp:
        return value == QLatin1String("0") || value == QLatin1String("1");
    }
    return false;
}

QString unreadableList(const Unreadable& unreadable) {
    QStringList named;
    for (auto it = unreadable.cbegin(); it != unreadable.cend(); ++it) {
        named.append(QStringLiteral("%1 (\"%2\")").arg(it.key(), it.value()));
    }
    return named.join(QStringLiteral(", "));
}

void RawAnswers::feedLine(const QString& line) {
    const protocol::ResponseFields fields = protocol::ParseResponse(line);
    const auto keep = [&](AnswerKey key, const std::optional<QString>& value) {
        if (value) {
            m_raw[indexOf(key)] = *value;
        }
    };
    keep(AnswerKey::Ip, fields.ip);
    keep(AnswerKey::Mac, fields.mac);
    keep(AnswerKey::Mask, fields.mask);
    keep(AnswerKey::Gateway, fields.gateway);
    // The parser keeps only "is it 1"; an empty or garbled answer must not
    // read as "off", so the value is taken as the parser finds it: after
    // the line's first '='.
    if (fields.dhcpEnabled) {
        m_raw[indexOf(AnswerKey::Dhcp)] = line.mid(line.indexOf(QLatin1Char('=')) + 1);
    }
}

bool RawAnswers::allAnswered() const {
    return std::all_of(m_raw.begin(), m_raw.end(), [](const auto& raw) { return raw.has_value(); });
}

void RawAnswers::keepUnanswered(const RawAnswers& former) {
    for (std::size_t i = 0; i < m_raw.size(); ++i) {
        if (!m_raw[i]) {
            m_raw[i] = former.m_raw[i];
        }
    }
}

protocol::ResponseFields RawAnswers::taken(Unreadable& unreadable) const {
    unreadable.clear();
    protocol::ResponseFields fields;
    std::array<std::optional<QString>*, 4> texts = {&fields.ip, &fields.mac, &fields.mask,
                                                    &fields.gateway};
    for (const AnswerKey key : kAnswerKeys) {
        const std::optional<QString>& raw = m_raw[indexOf(key)];
        if (!raw) {
            continue;
        }
        if (!hasItsForm(key, *raw)) {
            unreadable.insert(QLatin1String(answerName(key)), printableCut(*raw, kMaxKeptAnswer));
        } else if (key == AnswerKey::Dhcp) {
            fields.dhcpEnabled = *raw == QLatin1String("1");
        } else {
            *texts[indexOf(key)] = *raw;
        }
    }
    return fields;
}

std::vector<AnswerKey> RawAnswers::malformed() const {
    std::vector<AnswerKey> keys;
    for (const AnswerKey key : kAnswerKeys) {
        const std::optional<QString>& raw = m_raw[indexOf(key)];
        if (raw && !hasItsForm(key, *raw)) {
            keys.push_back(key);
        }
    }
    return keys;
}

QString RawAnswers::missing() const {
    QStringList names;
    for (const AnswerKey key : kAnswerKeys) {
        if (!answered(key)) {
            names.append(QLatin1String(answerName(key)));
        }
    }
    return names.join(QStringLiteral(", "));
}

} // namespace tray
