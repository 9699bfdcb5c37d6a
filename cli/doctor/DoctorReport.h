// What the doctor found, as lines for a person and as JSON for us: each
// check one line with its verdict, what was seen and what to do.
#pragma once

#include <QJsonObject>
#include <QString>
#include <vector>

namespace cli::doctor {

enum class Verdict { Ok, Warn, Fail };

struct Check {
    // Short and stable, for scripts: "access", "chip.fifo", ...
    QString name;
    Verdict verdict = Verdict::Ok;
    // What was seen, in words; text from the device already escaped.
    QString seen;
    // What to do about it; empty when nothing.
    QString todo;
    // The exit status a failed check stands for; 0 for ok and warn.
    int status = 0;
    // The raw findings behind the line, for the report.
    QJsonObject details;
};

Check ok(const QString& name, const QString& seen, QJsonObject details = {});
Check warn(const QString& name, const QString& seen, const QString& todo, QJsonObject details = {});
Check fail(const QString& name, int status, const QString& seen, const QString& todo,
           QJsonObject details = {});

struct BridgeFindings {
    // As the bridge reports it, unescaped; empty when it could not be read.
    QString serial;
    QString node;
    std::vector<Check> checks;
};

struct Findings {
    QString programVersion;
    QString kernel;
    QString hidLayer;
    // Checks that belong to no one bridge, such as finding none.
    std::vector<Check> general;
    std::vector<BridgeFindings> bridges;
};

QString verdictName(Verdict verdict);

// "fail 1001 access: what was seen; what to do", escaped, no newline.
QString checkLine(const QString& serial, const Check& check);

// 0 when no check failed, otherwise the worst status of those that did.
int exitStatus(const Findings& findings);

// "N ok, N warn, N fail".
QString tally(const Findings& findings);

QJsonObject toJson(const Findings& findings);

} // namespace cli::doctor
