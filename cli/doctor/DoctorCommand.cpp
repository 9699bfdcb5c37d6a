#include "cli/doctor/DoctorMain.h"

#include "bridge/HidapiTransport.h"
#include "cli/doctor/DoctorDemo.h"
#include "tray/ExitCodes.h"

#include <ondaro/Version.h>

#include <QJsonDocument>
#include <QSaveFile>

namespace cli {

int runDoctorCommand(const Invocation& inv, const doctor::DoctorSources& sources,
                     const Printer& out, const Printer& err) {
    const doctor::DoctorOptions options{inv.serial, inv.loopback, inv.timeoutMs};
    const doctor::CheckListener print = [&](const QString& serial, const doctor::Check& check) {
        out(doctor::checkLine(serial, check) + QLatin1Char('\n'));
    };
    const doctor::Findings findings =
        doctor::runDoctor(options, sources, QStringLiteral(ONDARO_VERSION),
                          inv.json ? doctor::CheckListener{} : print);
    const QByteArray json = QJsonDocument(doctor::toJson(findings)).toJson(QJsonDocument::Indented);
    if (inv.json) {
        out(QString::fromUtf8(json));
    } else {
        out(doctor::tally(findings) + QLatin1Char('\n'));
    }
    const int status = doctor::exitStatus(findings);
    if (!inv.reportFile.isEmpty()) {
        QSaveFile file(inv.reportFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
            err(QStringLiteral("writing the report %1: %2")
                    .arg(inv.reportFile, file.errorString()));
            return tray::worseExit(status, tray::kExitNoInput);
        }
        err(QStringLiteral("report written to %1").arg(inv.reportFile));
    }
    return status;
}

int runDoctorOnSystem(const Invocation& inv, const Printer& out, const Printer& err) {
    bridge::HidapiTransport hidapi;
    return runDoctorCommand(inv, doctor::systemSources(hidapi), out, err);
}

int runDoctorOnBench(const Invocation& inv, const sim::Bench& bench,
                     bridge::HidTransport& transport, const Printer& out, const Printer& err) {
    return runDoctorCommand(inv, doctor::benchSources(bench, transport), out, err);
}

} // namespace cli
