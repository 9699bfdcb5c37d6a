#include "tray/Shown.h"

#include "core/AddressCheck.h"

#include <QJsonDocument>

namespace tray {

QString printable(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u >= 0xFF80) {
            shown += QStringLiteral("\\x") +
                     QString::number(u & 0xFF, 16).rightJustified(2, QLatin1Char('0')).toUpper();
        } else {
            shown += c;
        }
    }
    return shown;
}

QString printableCut(const QString& text, qsizetype limit) {
    return text.size() > limit ? printable(text.left(limit)) + QStringLiteral("...")
                               : printable(text);
}

QString shownAddress(const QString& value) {
    QString shown = value;
    if (core::parseReportedAddress(shown)) {
        shown.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    return shown;
}

std::vector<ShownSetting> shownSettings(const protocol::ResponseFields& fields) {
    const auto address = [](const std::optional<QString>& value) {
        return value ? shownAddress(*value) : QString();
    };
    const QString dhcp = fields.dhcpEnabled
                             ? (*fields.dhcpEnabled ? QStringLiteral("on") : QStringLiteral("off"))
                             : QString();
    return {{"ip", address(fields.ip), fields.ip.has_value()},
            {"mac", fields.mac.value_or(QString()), fields.mac.has_value()},
            {"mask", address(fields.mask), fields.mask.has_value()},
            {"gateway", address(fields.gateway), fields.gateway.has_value()},
            {"dhcp", dhcp, fields.dhcpEnabled.has_value()}};
}

QString settingsText(const protocol::ResponseFields& fields) {
    QString text;
    for (const ShownSetting& s : shownSettings(fields)) {
        if (s.answered) {
            text += QStringLiteral("%1 %2\n").arg(QLatin1String(s.key), printable(s.value));
        }
    }
    return text;
}

QJsonObject settingsObject(const protocol::ResponseFields& fields,
                           const QMap<QString, QString>& unreadable) {
    QJsonObject object;
    for (const ShownSetting& s : shownSettings(fields)) {
        object.insert(QLatin1String(s.key),
                      s.answered ? QJsonValue(printable(s.value)) : QJsonValue(QJsonValue::Null));
    }
    if (!unreadable.isEmpty()) {
        QJsonObject raw;
        for (auto it = unreadable.cbegin(); it != unreadable.cend(); ++it) {
            raw.insert(it.key(), it.value());
        }
        object.insert(QStringLiteral("unreadable"), raw);
    }
    return object;
}

QString jsonLine(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) +
           QLatin1Char('\n');
}

} // namespace tray
