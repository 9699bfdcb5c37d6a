// Setting one device: the first read, the checks against what the device
// holds, the settings, and the read-back held against the plan.
#include "tray/Provisioning.h"

#include "core/AddressCheck.h"
#include "core/DeviceList.h"
#include "tray/DeviceCheck.h"
#include "tray/ExitCodes.h"
#include "tray/SharedSerial.h"
#include "tray/Shown.h"

#include <array>

namespace tray {

namespace {

bool sameValue(const QString& sent, const QString& answer) {
    const auto a = core::parseReportedAddress(sent);
    const auto b = core::parseReportedAddress(answer);
    return a && b ? *a == *b : sent == answer;
}

QString shownValue(const std::optional<QString>& value) {
    if (!value) {
        return QStringLiteral("(no answer)");
    }
    return printable(shownAddress(*value));
}

QString onOff(std::optional<bool> value) {
    return !value   ? QStringLiteral("(no answer)")
           : *value ? QStringLiteral("on")
                    : QStringLiteral("off");
}

// A planned setting as the read-back tells it.
struct Planned {
    const char* key;
    // As the device should now hold it: shown form of the address, or on/off.
    QString sent;
    const std::optional<QString>& answer;
};

std::vector<Planned> plannedAddresses(const core::NetworkChanges& changes,
                                      const protocol::ResponseFields& read) {
    std::vector<Planned> planned;
    const std::array<Planned, 3> all = {Planned{"ip", changes.ip, read.ip},
                                        Planned{"mask", changes.mask, read.mask},
                                        Planned{"gateway", changes.gateway, read.gateway}};
    for (const Planned& p : all) {
        if (!p.sent.isEmpty()) {
            planned.push_back(p);
        }
    }
    return planned;
}

// How the read-back stands against the plan: the well-formed answers that
// differ ("ip: sent 10.0.0.5, the device has 10.0.0.20"), and the planned
// settings whose answer is unreadable or missing.
struct ReadBack {
    QStringList differences;
    QStringList unreadable;
    QStringList missing;
};

ReadBack compare(const core::NetworkChanges& changes, const protocol::ResponseFields& after,
                 const Unreadable& unreadable) {
    ReadBack readBack;
    const auto unknown = [&](const char* key) {
        (unreadable.contains(QLatin1String(key)) ? readBack.unreadable : readBack.missing)
            .append(QLatin1String(key));
    };
    if (changes.dhcpEnabled) {
        if (!after.dhcpEnabled) {
            unknown("dhcp");
        } else if (*after.dhcpEnabled != *changes.dhcpEnabled) {
            readBack.differences.append(
                QStringLiteral("dhcp: sent %1, the device has %2")
                    .arg(onOff(changes.dhcpEnabled), onOff(after.dhcpEnabled)));
        }
    }
    for (const Planned& p : plannedAddresses(changes, after)) {
        if (!p.answer) {
            unknown(p.key);
        } else if (!sameValue(p.sent, *p.answer)) {
            readBack.differences.append(
                QStringLiteral("%1: sent %2, the device has %3")
                    .arg(QLatin1String(p.key), shownValue(p.sent), shownValue(p.answer)));
        }
    }
    return readBack;
}

// "ip 10.0.0.20 -> 10.0.0.5" for each planned setting the device did not
// hold already, as far as it was read.
QStringList changesFrom(const protocol::ResponseFields& before, const Unreadable& unreadable,
                        const core::NetworkChanges& changes) {
    const auto formerValue = [&](const char* key, const QString& shown) {
        return unreadable.contains(QLatin1String(key)) ? QStringLiteral("(unreadable)") : shown;
    };
    QStringList lines;
    if (changes.dhcpEnabled && before.dhcpEnabled != changes.dhcpEnabled) {
        lines.append(
            QStringLiteral("dhcp %1 -> %2")
                .arg(formerValue("dhcp", onOff(before.dhcpEnabled)), onOff(changes.dhcpEnabled)));
    }
    for (const Planned& p : plannedAddresses(changes, before)) {
        if (!p.answer || !sameValue(p.sent, *p.answer)) {
            lines.append(QStringLiteral("%1 %2 -> %3")
                             .arg(QLatin1String(p.key), formerValue(p.key, shownValue(p.answer)),
                                  shownValue(p.sent)));
        }
    }
    return lines;
}

constexpr int kReadBackAttempts = 2;

Outcome setThrough(Conversation& conversation, const core::NetworkChanges& changes, bool verify,
                   int timeoutMs, bool force, const PhaseHook& phase) {
    const auto tellPhase = [&](RowPhase now) {
        if (phase) {
            phase(now);
        }
    };
    const QString& serial = conversation.serial();
    tellPhase(RowPhase::Reading);
    conversation.beginRow();
    Outcome outcome;
    // What the device held before, so that the change can be told. A device
    // that does not answer here will not take settings either; one whose
    // answer stays unreadable does answer, and its setting is simply unknown.
    protocol::ResponseFields before;
    Unreadable beforeUnreadable;
    outcome = conversation.query(timeoutMs, before, beforeUnreadable);
    outcome.before = before;
    outcome.beforeUnreadable = beforeUnreadable;
    if (outcome.exitCode != kExitOk && outcome.result != Result::Unconfirmed) {
        return outcome;
    }
    outcome.exitCode = kExitOk;
    outcome.result = Result::Ok;
    outcome.message.clear();
    if (const QStringList problems = problemsWithDevice(changes, before);
        !problems.isEmpty() && !force) {
        outcome.exitCode = kExitBadValue;
        outcome.result = Result::Refused;
        outcome.message = QStringLiteral("checking %1 against the settings it holds: %2; no "
                                         "setting was sent: name the other settings too, or %3")
                              .arg(printable(serial), problems.join(QStringLiteral("; ")),
                                   conversation.remedies().force);
        return outcome;
    }
    outcome.changes = changesFrom(before, beforeUnreadable, changes);
    tellPhase(RowPhase::Sending);
    const Outcome sent = conversation.send(core::applyCommands(changes, core::UnsetDhcp::Leave));
    if (sent.exitCode != kExitOk || (!verify && !conversation.readBackOwed())) {
        outcome.exitCode = sent.exitCode;
        outcome.result = sent.result;
        outcome.message = sent.message;
        return outcome;
    }

    tellPhase(RowPhase::ReadingBack);
    for (int attempt = 1; attempt <= kReadBackAttempts; ++attempt) {
        Outcome readBack = conversation.query(timeoutMs, outcome.after, outcome.afterUnreadable);
        if (readBack.exitCode == kExitIoFailed) {
            outcome.exitCode = readBack.exitCode;
            outcome.result = readBack.result;
            outcome.message = readBack.message;
            return outcome;
        }
        const ReadBack against = compare(changes, outcome.after, outcome.afterUnreadable);
        if (!against.differences.isEmpty()) {
            outcome.exitCode = kExitReadBackDiffers;
            outcome.result = Result::Differs;
            outcome.message =
                QStringLiteral("reading back from %1: %2; the device did not take the "
                               "setting: check the value and %3")
                    .arg(printable(serial), against.differences.join(QStringLiteral("; ")),
                         conversation.remedies().retry);
        } else if (!against.unreadable.isEmpty()) {
            // Asked twice already: a third ask would not make the answer
            // more trustworthy.
            outcome.exitCode = kExitUnconfirmed;
            outcome.result = Result::Unconfirmed;
            outcome.message =
                QStringLiteral("reading back from %1: the answer for %2 was unreadable when "
                               "asked twice, so whether the device took it is not known; read "
                               "it %3, then %4")
                    .arg(printable(serial), unreadableList(outcome.afterUnreadable),
                         conversation.remedies().readAgainFor(printable(serial)),
                         conversation.remedies().retry);
            return outcome;
        } else if (!against.missing.isEmpty()) {
            outcome.exitCode = readBack.exitCode;
            outcome.result = readBack.result;
            outcome.message = readBack.message;
        } else {
            outcome.exitCode = kExitOk;
            outcome.result = Result::Ok;
            outcome.message.clear();
            return outcome;
        }
    }
    return outcome;
}

} // namespace

Outcome openForSetting(Conversation& conversation, const QString& serial) {
    if (std::optional<Outcome> refused = sharedSerialRefusal(
            serial, QStringLiteral("setting"), core::listBridges(), conversation.remedies())) {
        return *refused;
    }
    return conversation.open(serial, false);
}

Outcome setOpened(Conversation& conversation, const core::NetworkChanges& changes, bool verify,
                  int timeoutMs, bool force, const PhaseHook& phase) {
    Outcome outcome = setThrough(conversation, changes, verify, timeoutMs, force, phase);
    conversation.tell(outcome);
    return outcome;
}

Outcome setSettings(const QString& serial, const core::NetworkChanges& changes, bool verify,
                    int timeoutMs, bool force) {
    Conversation conversation;
    Outcome outcome = openForSetting(conversation, serial);
    if (outcome.exitCode == kExitOk) {
        outcome = setThrough(conversation, changes, verify, timeoutMs, force, {});
    }
    conversation.closeAfterWriting(outcome);
    conversation.tell(outcome);
    return outcome;
}

} // namespace tray
