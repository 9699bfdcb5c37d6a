#include "tray/Answers.h"

#include "core/AddressCheck.h"
#include "tray/Shown.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace tray {

namespace {

using protocol::indexOf;

bool isMac(const QString& value) {
    static const QRegularExpression mac(
        QStringLiteral("^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}$"));
    return mac.match(value).hasMatch();
}

} // namespace

const char* answerName(Setting key) {
    static constexpr std::array kNames = {"ip", "mac", "mask", "gateway", "dhcp"};
    return kNames[indexOf(key)];
}

bool hasItsForm(Setting key, const QString& value) {
    switch (protocol::formOf(key)) {
    case protocol::ValueForm::Address:
        return core::parseReportedAddress(value).has_value();
    case protocol::ValueForm::MacAddress:
        return isMac(value);
    case protocol::ValueForm::Flag:
        return protocol::isDhcpValue(value.toStdString());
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
    const auto keep = [&](Setting key, const std::optional<QString>& value) {
        if (value) {
            m_raw[indexOf(key)] = *value;
        }
    };
    keep(Setting::IpAddress, fields.ip);
    keep(Setting::MacAddress, fields.mac);
    keep(Setting::SubnetMask, fields.mask);
    keep(Setting::Gateway, fields.gateway);
    // The parser keeps only "is it 1"; an empty or garbled answer must not
    // read as "off", so the value is taken as the parser finds it: after
    // the line's first '='.
    if (fields.dhcpEnabled) {
        m_raw[indexOf(Setting::Dhcp)] = line.mid(line.indexOf(QLatin1Char(protocol::kAssign)) + 1);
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
    for (const Setting key : protocol::kSettings) {
        const std::optional<QString>& raw = m_raw[indexOf(key)];
        if (!raw) {
            continue;
        }
        if (!hasItsForm(key, *raw)) {
            unreadable.insert(QLatin1String(answerName(key)), printableCut(*raw, kMaxKeptAnswer));
        } else if (key == Setting::Dhcp) {
            fields.dhcpEnabled = raw->toStdString() == protocol::kDhcpOn;
        } else {
            *texts[indexOf(key)] = *raw;
        }
    }
    return fields;
}

std::vector<Setting> RawAnswers::malformed() const {
    std::vector<Setting> keys;
    for (const Setting key : protocol::kSettings) {
        const std::optional<QString>& raw = m_raw[indexOf(key)];
        if (raw && !hasItsForm(key, *raw)) {
            keys.push_back(key);
        }
    }
    return keys;
}

QString RawAnswers::missing() const {
    QStringList names;
    for (const Setting key : protocol::kSettings) {
        if (!answered(key)) {
            names.append(QLatin1String(answerName(key)));
        }
    }
    return names.join(QStringLiteral(", "));
}

} // namespace tray
