#include "cli/doctor/DescriptorCheck.h"

#include "bridge/ReportCodec.h"
#include "tray/ExitCodes.h"

#include <QJsonArray>

namespace cli::doctor {

namespace {

using bridge::report::ReportLayout;
using bridge::report::ReportType;

// One line says this many differences; the report holds them all.
constexpr qsizetype kDifferencesShown = 6;

QString typeName(ReportType type) {
    switch (type) {
    case ReportType::Input:
        return QStringLiteral("input");
    case ReportType::Output:
        return QStringLiteral("output");
    case ReportType::Feature:
        break;
    }
    // Feature leaves the switch by its break, so this return names it and also ends the function
    // for a value outside the three cases.
    return QStringLiteral("feature");
}

// Padded to two hex digits, so id 5 becomes "0x05".
QString idText(uint8_t id) {
    return QStringLiteral("0x%1").arg(id, 2, 16, QLatin1Char('0'));
}

// Two digits per byte with no separator: the bytes 0x05 and 0xa1 give "05a1", and no bytes give an
// empty string.
QString hexBytes(std::span<const uint8_t> bytes) {
    QString text;
    for (const uint8_t byte : bytes) {
        text += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// Up to six items are joined in full; eight items give the first six followed by " and 2 more".
QString shortList(const QStringList& items) {
    if (items.size() <= kDifferencesShown) {
        return items.join(QStringLiteral(", "));
    }
    return items.first(kDifferencesShown).join(QStringLiteral(", ")) +
           QStringLiteral(" and %1 more").arg(items.size() - kDifferencesShown);
}

const char* const kSendReport =
    "please send us the report (tamsel-cli doctor --report FILE), so that the expected layout "
    "can be corrected";

} // namespace

// Walks the expected reports first, which finds the missing ones and those of another size, and
// then the actual ones, which finds the extras. Either pass alone would miss a kind of difference.
QStringList layoutDifferences(const ReportLayout& actual, const ReportLayout& expected) {
    QStringList differences;
    for (const ReportType type : {ReportType::Input, ReportType::Output, ReportType::Feature}) {
        const auto& have = actual.of(type);
        const auto& want = expected.of(type);
        for (const auto& [id, size] : want) {
            const auto it = have.find(id);
            if (it == have.end()) {
                differences.append(QStringLiteral("%1 %2: missing, expected %3 bytes")
                                       .arg(typeName(type), idText(id))
                                       .arg(size));
            } else if (it->second != size) {
                differences.append(QStringLiteral("%1 %2: %3 bytes, expected %4")
                                       .arg(typeName(type), idText(id))
                                       .arg(it->second)
                                       .arg(size));
            }
        }
        // An id present in both layouts was already compared above, so just the ids that nobody
        // expected are added here.
        for (const auto& [id, size] : have) {
            if (!want.contains(id)) {
                differences.append(QStringLiteral("%1 %2: %3 bytes, not expected")
                                       .arg(typeName(type), idText(id))
                                       .arg(size));
            }
        }
    }
    if (actual.topLevelCollections != expected.topLevelCollections) {
        differences.append(QStringLiteral("top-level collections: %1, expected %2")
                               .arg(actual.topLevelCollections)
                               .arg(expected.topLevelCollections));
    }
    return differences;
}

Check descriptorCheck(std::span<const uint8_t> descriptor) {
    const QString name = QStringLiteral("descriptor");
    QJsonObject details{{QStringLiteral("bytes"), hexBytes(descriptor)}};
    if (descriptor.empty()) {
        return fail(name, tray::kExitIoFailed,
                    QStringLiteral("the report descriptor could not be read"),
                    QStringLiteral("unplug the bridge, plug it in again and retry"), details);
    }
    const auto layout = bridge::report::parseReportDescriptor(descriptor);
    if (!layout) {
        return fail(name, tray::kExitIoFailed,
                    QStringLiteral("the report descriptor (%1 bytes) cannot be parsed, so the "
                                   "library refuses this bridge")
                        .arg(descriptor.size()),
                    QLatin1String(kSendReport), details);
    }
    const QStringList differences =
        layoutDifferences(*layout, bridge::report::expectedBridgeLayout());
    details.insert(QStringLiteral("differences"), QJsonArray::fromStringList(differences));
    details.insert(QStringLiteral("topLevelCollections"), layout->topLevelCollections);
    const std::string missing = bridge::report::missingForBridge(*layout);
    if (!missing.empty()) {
        return fail(name, tray::kExitIoFailed,
                    QStringLiteral("the library refuses this bridge: %1 (%2)")
                        .arg(QString::fromStdString(missing), shortList(differences)),
                    QLatin1String(kSendReport), details);
    }
    if (!differences.isEmpty()) {
        return warn(name,
                    QStringLiteral("%1 bytes, differs from the layout we expect: %2; the library "
                                   "sends every report at its declared size, so it works")
                        .arg(descriptor.size())
                        .arg(shortList(differences)),
                    QLatin1String(kSendReport), details);
    }
    return ok(name,
              QStringLiteral("%1 bytes, every report as expected, %2 top-level collections")
                  .arg(descriptor.size())
                  .arg(layout->topLevelCollections),
              details);
}

} // namespace cli::doctor
