#include "cli/SetCommand.h"

#include "cli/Output.h"
#include "core/AddressCheck.h"
#include "core/SubnetCheck.h"
#include "tray/CsvBatch.h"
#include "tray/ExitCodes.h"
#include "tray/Provisioning.h"
#include "tray/Shown.h"

#include <array>

namespace cli {

namespace {

// Checks the values of set before anything is opened or sent.
std::optional<core::NetworkChanges> changesOf(const Invocation& inv, QString& error) {
    core::NetworkChanges changes;
    struct Field {
        const char* option;
        const std::optional<QString>* value;
        QString* target;
    };
    const std::array<Field, 3> fields = {Field{"--ip", &inv.ip, &changes.ip},
                                         Field{"--mask", &inv.mask, &changes.mask},
                                         Field{"--gateway", &inv.gateway, &changes.gateway}};
    for (const auto& [option, field, target] : fields) {
        const std::optional<QString>& value = *field;
        if (value && !core::isAddress(*value)) {
            error = QStringLiteral("%1 \"%2\" is not an address: give %3, for example "
                                   "192.168.0.10")
                        .arg(QLatin1String(option), tray::printable(*value), core::addressRule());
            return std::nullopt;
        }
        *target = value.value_or(QString());
    }
    if (inv.dhcp) {
        changes.dhcpEnabled = tray::parseDhcp(*inv.dhcp);
        if (!changes.dhcpEnabled) {
            error = QStringLiteral("--dhcp \"%1\" is neither on nor off")
                        .arg(tray::printable(*inv.dhcp));
            return std::nullopt;
        }
    }
    return changes;
}

// The values' consistency, with what is given: the device's own values are
// not known before it is opened.
QStringList subnetConflicts(const core::NetworkChanges& changes) {
    const auto address = [](const QString& text) {
        return text.isEmpty() ? std::nullopt : core::parseAddress(text);
    };
    const std::array<const char*, 3> options = {"--ip", "--mask", "--gateway"};
    QStringList conflicts;
    for (const core::SubnetProblem& p : core::subnetProblems(
             address(changes.ip), address(changes.mask), address(changes.gateway))) {
        conflicts.append(
            QStringLiteral("%1 %2 %3")
                .arg(QLatin1String(options[static_cast<std::size_t>(p.field)]), p.value, p.reason));
    }
    return conflicts;
}

int runSet(const Invocation& inv, const RunContext&) {
    QString error;
    const std::optional<core::NetworkChanges> changes = changesOf(inv, error);
    if (!changes) {
        return fail(tray::kExitBadValue, error + QStringLiteral("; nothing was sent"));
    }
    if (const QStringList conflicts = subnetConflicts(*changes);
        !conflicts.isEmpty() && !inv.force) {
        for (const QString& conflict : conflicts) {
            err(conflict);
        }
        return fail(tray::kExitBadValue, QStringLiteral("nothing was sent; --force sends the "
                                                        "values all the same"));
    }
    if (inv.dryRun) {
        for (const QString& command : core::applyCommands(*changes, core::UnsetDhcp::Leave)) {
            out(command + QLatin1Char('\n'));
        }
        return tray::kExitOk;
    }
    const tray::Outcome outcome =
        tray::setSettings(inv.serial, *changes, !inv.noVerify, inv.timeoutMs, inv.force);
    for (const QString& line : outcome.changes) {
        out(line + QLatin1Char('\n'));
    }
    return outcome.exitCode == tray::kExitOk ? tray::kExitOk
                                             : fail(outcome.exitCode, outcome.message);
}

QString checkSet(const Invocation& inv) {
    if (!inv.ip && !inv.mask && !inv.gateway && !inv.dhcp) {
        return QStringLiteral("'set' needs at least one of --ip, --mask, --gateway, --dhcp");
    }
    return {};
}

} // namespace

const CommandDefinition& setCommand() {
    static const CommandDefinition definition{
        .command = Command::Set,
        .name = "set",
        .words = {&Invocation::serial},
        .usage = "set SERIAL [--ip A.B.C.D] [--mask A.B.C.D] [--gateway A.B.C.D] [--dhcp on|off]\n"
                 "           [--force] [--no-verify] [--dry-run] [--timeout S]",
        .about = "Writes the given settings to the device, in the order DHCP, IP address, subnet\n"
                 "mask, gateway, then reads them back and compares. Settings not given are left\n"
                 "as the device has them; DHCP is sent only when --dhcp is given. A mask that is\n"
                 "not a run of ones, a gateway outside the subnet, or an IP that is the subnet's\n"
                 "network or broadcast address is refused; once the device's settings are read,\n"
                 "and before anything is sent, the same checks run with its own values where\n"
                 "none is given (a new IP whose subnet leaves its gateway outside, say).\n",
        .helpColumn = 16,
        .options = {{Option::Ip, kUnlisted},
                    {Option::Mask, kUnlisted},
                    {Option::Gateway, kUnlisted},
                    {Option::Dhcp, kUnlisted},
                    {Option::Force, "send such values all the same"},
                    {Option::NoVerify, "do not read the settings back"},
                    {Option::DryRun, "print the command lines and send nothing"},
                    {Option::Timeout, "seconds to wait for each read's answers (default 3)"}},
        .check = checkSet,
        .run = runSet,
    };
    return definition;
}

} // namespace cli
