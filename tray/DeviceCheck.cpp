#include "tray/DeviceCheck.h"

#include "core/SubnetCheck.h"

#include <algorithm>
#include <array>

namespace tray {

QStringList problemsWithDevice(const core::NetworkChanges& changes,
                               const protocol::ResponseFields& held) {
    struct Field {
        const char* key;
        const QString& planned;
        const std::optional<QString>& held;
    };
    const std::array<Field, 3> fields = {Field{"ip", changes.ip, held.ip},
                                         Field{"mask", changes.mask, held.mask},
                                         Field{"gateway", changes.gateway, held.gateway}};
    if (std::all_of(fields.begin(), fields.end(),
                    [](const Field& f) { return f.planned.isEmpty(); })) {
        return {};
    }
    std::array<std::optional<core::Octets>, 3> values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        values[i] = !fields[i].planned.isEmpty() ? core::parseAddress(fields[i].planned)
                    : fields[i].held             ? core::parseReportedAddress(*fields[i].held)
                                                 : std::nullopt;
    }
    QStringList problems;
    for (const core::SubnetProblem& p : core::subnetProblems(values[0], values[1], values[2])) {
        const Field& field = fields[static_cast<std::size_t>(p.field)];
        problems.append(
            QStringLiteral("%1 %2%3 %4")
                .arg(QLatin1String(field.key), p.value,
                     field.planned.isEmpty() ? QStringLiteral(" (the device's own)") : QString(),
                     p.reason));
    }
    return problems;
}

} // namespace tray
