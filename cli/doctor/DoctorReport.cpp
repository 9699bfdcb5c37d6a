#include "cli/doctor/DoctorReport.h"

#include "tray/ExitCodes.h"
#include "tray/Shown.h"

#include <QJsonArray>

namespace cli::doctor {

namespace {

Check make(const QString& name, Verdict verdict, int status, const QString& seen,
           const QString& todo, QJsonObject details) {
    return {name, verdict, seen, todo, status, std::move(details)};
}

// The one place that knows where checks are stored. A new list of checks in Findings has to be
// visited here too, or its failures would be missing from the tally and the exit status.
template <typename F> void forEachCheck(const Findings& findings, F&& visit) {
    for (const Check& check : findings.general) {
        visit(check);
    }
    for (const BridgeFindings& bridge : findings.bridges) {
        for (const Check& check : bridge.checks) {
            visit(check);
        }
    }
}

QJsonObject checkJson(const Check& check) {
    QJsonObject object{{QStringLiteral("check"), check.name},
                       {QStringLiteral("verdict"), verdictName(check.verdict)},
                       {QStringLiteral("seen"), check.seen}};
    if (!check.todo.isEmpty()) {
        object.insert(QStringLiteral("todo"), check.todo);
    }
    if (check.verdict == Verdict::Fail) {
        object.insert(QStringLiteral("status"), check.status);
    }
    if (!check.details.isEmpty()) {
        object.insert(QStringLiteral("details"), check.details);
    }
    return object;
}

QJsonArray checksJson(const std::vector<Check>& checks) {
    QJsonArray array;
    for (const Check& check : checks) {
        array.append(checkJson(check));
    }
    return array;
}

} // namespace

Check ok(const QString& name, const QString& seen, QJsonObject details) {
    return make(name, Verdict::Ok, tray::kExitOk, seen, {}, std::move(details));
}

Check warn(const QString& name, const QString& seen, const QString& todo, QJsonObject details) {
    return make(name, Verdict::Warn, tray::kExitOk, seen, todo, std::move(details));
}

Check fail(const QString& name, int status, const QString& seen, const QString& todo,
           QJsonObject details) {
    return make(name, Verdict::Fail, status, seen, todo, std::move(details));
}

QString verdictName(Verdict verdict) {
    // There is no default case, so a compiler that warns about unhandled enum values points here
    // when a verdict is added. Fail leaves the switch to reach the return that ends the function.
    switch (verdict) {
    case Verdict::Ok:
        return QStringLiteral("ok");
    case Verdict::Warn:
        return QStringLiteral("warn");
    case Verdict::Fail:
        break;
    }
    return QStringLiteral("fail");
}

QString checkLine(const QString& serial, const Check& check) {
    QString line = verdictName(check.verdict).leftJustified(4) + QLatin1Char(' ');
    if (!serial.isEmpty()) {
        line += tray::printable(serial) + QLatin1Char(' ');
    }
    line += check.name + QStringLiteral(": ") + tray::printable(check.seen);
    if (!check.todo.isEmpty()) {
        line += QStringLiteral("; ") + tray::printable(check.todo);
    }
    return line;
}

int exitStatus(const Findings& findings) {
    int worst = tray::kExitOk;
    forEachCheck(findings, [&](const Check& check) {
        if (check.verdict == Verdict::Fail) {
            worst = tray::worseExit(worst, check.status);
        }
    });
    return worst;
}

QString tally(const Findings& findings) {
    int counts[3] = {0, 0, 0};
    // The verdict is the index, so this relies on the enum's order Ok, Warn, Fail and on the array
    // having a place for each.
    forEachCheck(findings, [&](const Check& check) { ++counts[static_cast<int>(check.verdict)]; });
    return QStringLiteral("%1 ok, %2 warn, %3 fail").arg(counts[0]).arg(counts[1]).arg(counts[2]);
}

QJsonObject toJson(const Findings& findings) {
    QJsonArray bridges;
    for (const BridgeFindings& bridge : findings.bridges) {
        bridges.append(QJsonObject{{QStringLiteral("serial"), tray::printable(bridge.serial)},
                                   {QStringLiteral("node"), tray::printable(bridge.node)},
                                   {QStringLiteral("checks"), checksJson(bridge.checks)}});
    }
    return QJsonObject{{QStringLiteral("program"), findings.programVersion},
                       {QStringLiteral("kernel"), findings.kernel},
                       {QStringLiteral("hidLayer"), findings.hidLayer},
                       {QStringLiteral("exitStatus"), exitStatus(findings)},
                       {QStringLiteral("general"), checksJson(findings.general)},
                       {QStringLiteral("bridges"), bridges}};
}

} // namespace cli::doctor
