#include "gui/allbridges/BridgeRow.h"

#include "core/AddressCheck.h"
#include "tray/CsvBatch.h"
#include "tray/Shown.h"

#include <algorithm>

namespace allbridges {

const char* planFieldName(PlanField field) {
    static constexpr std::array kNames = {"ip", "mask", "gateway", "dhcp"};
    return kNames[static_cast<std::size_t>(field)];
}

bool BridgeRow::hasPlan() const {
    return std::any_of(plan.begin(), plan.end(), [](const QString& v) { return !v.isEmpty(); });
}

bool BridgeRow::plansAChange() const {
    const protocol::ResponseFields& held = read.before;
    const std::array<const std::optional<QString>*, 3> addresses = {&held.ip, &held.mask,
                                                                    &held.gateway};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (plan[i].isEmpty()) {
            continue;
        }
        const std::optional<QString>& device = *addresses[i];
        if (!device || core::parseAddress(plan[i]) != core::parseReportedAddress(*device)) {
            return true;
        }
    }
    return !plan[kPlannedDhcp].isEmpty() && tray::parseDhcp(plan[kPlannedDhcp]) != held.dhcpEnabled;
}

QString stateText(const BridgeRow& row) {
    if (row.inUse) {
        return QStringLiteral("in use");
    }
    switch (row.state) {
    case RowState::Reading:
    case RowState::Checking:
        return QStringLiteral("reading");
    case RowState::Ready:
        return QStringLiteral("ready");
    case RowState::ReadFailed:
        return tray::resultName(row.read.result);
    case RowState::Waiting:
        return QStringLiteral("waiting");
    case RowState::Sending:
        return QStringLiteral("sending");
    case RowState::ReadingBack:
        return QStringLiteral("reading back");
    case RowState::Ended:
        return row.applied ? tray::resultName(row.applied->result) : QString();
    case RowState::NotStarted:
        return QStringLiteral("not started");
    }
    return {};
}

QString messageText(const BridgeRow& row) {
    if (row.inUse) {
        return QStringLiteral("the dialog is connected to this bridge; it is left alone");
    }
    if (row.state == RowState::Ended && row.applied) {
        return row.applied->message;
    }
    return row.state == RowState::ReadFailed ? row.read.message : QString();
}

QString planBlockedText(const BridgeRow& row) {
    if (!row.readFailed()) {
        return {};
    }
    return QStringLiteral("%1 could not be read (%2), so nothing can be planned for it or sent to "
                          "it; Refresh reads it again")
        .arg(tray::printable(row.serial), tray::resultName(row.read.result));
}

} // namespace allbridges
