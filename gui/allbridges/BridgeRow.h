// One attached bridge as the All Bridges window holds it: what it is, what
// its device held when last read, the settings planned for it, and where
// its row stands.
#pragma once

#include "tray/Provisioning.h"

#include <QMap>
#include <QString>
#include <array>
#include <optional>

namespace allbridges {

enum Column {
    kSerial,
    kNode,
    kManufacturer,
    kProduct,
    kIp,
    kMask,
    kGateway,
    kDhcp,
    kMac,
    kPlanIp,
    kPlanMask,
    kPlanGateway,
    kPlanDhcp,
    kState,
    kMessage,
    kColumnCount
};

// The planned settings, in the plan file's order of columns.
enum PlanField { kPlannedIp, kPlannedMask, kPlannedGateway, kPlannedDhcp, kPlanFieldCount };
// "ip", "mask", "gateway", "dhcp": the plan file's column names.
const char* planFieldName(PlanField field);
inline Column columnOf(PlanField field) {
    return static_cast<Column>(static_cast<int>(kPlanIp) + static_cast<int>(field));
}

enum class RowState {
    Reading,
    Ready,
    // The read ended without the device's settings; `read` says why.
    ReadFailed,
    Waiting,
    Checking,
    Sending,
    ReadingBack,
    // The apply ended; `applied` holds the result.
    Ended,
    // A stop kept the row from starting.
    NotStarted,
};

struct BridgeRow {
    QString serial;
    QString path;
    QString product;
    // Unplugged rows stay, greyed, with what they last showed.
    bool present = true;
    // The bridge the dialog is connected to: left alone.
    bool inUse = false;
    RowState state = RowState::Reading;
    // The last read; `before` holds what the device has.
    tray::Outcome read;
    bool wasRead = false;
    // Empty keeps the device's value.
    std::array<QString, kPlanFieldCount> plan;
    std::optional<tray::Outcome> applied;
    // The plan's problems by column, with the command line's text; and
    // whether any makes the row no row of a plan (as opposed to one that
    // --force would send).
    QMap<int, QString> problems;
    bool malformed = false;

    bool hasPlan() const;
    // Planned values that the device does not hold as read.
    bool plansAChange() const;
    // Whether an apply may send to it at all.
    bool canSend() const { return present && !inUse && wasRead; }
    // Attached and free, but its last read ended without the device's
    // settings: nothing can be planned for it or sent to it.
    bool readFailed() const { return present && !inUse && state == RowState::ReadFailed; }
    // Whether its planned cells take an edit or a fill.
    bool canPlan() const { return present && !inUse && state != RowState::ReadFailed; }
};

// The state's text: "reading", "ready", ..., or the result's name.
QString stateText(const BridgeRow& row);
// The CLI's message for the row's last read or apply.
QString messageText(const BridgeRow& row);
// Why a row whose read failed has no plan, for its planned cells; empty
// for any other row.
QString planBlockedText(const BridgeRow& row);

} // namespace allbridges
