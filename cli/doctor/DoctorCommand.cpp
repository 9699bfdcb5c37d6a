#include "cli/doctor/DoctorCommand.h"

#include "bridge/HidapiTransport.h"
#include "cli/DemoBench.h"
#include "cli/Output.h"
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

namespace {

int runDoctor(const Invocation& inv, const RunContext& context) {
    return context.demo
               ? runDoctorOnBench(inv, context.demo->bench(), context.demo->transport(), out, err)
               : runDoctorOnSystem(inv, out, err);
}

} // namespace

const CommandDefinition& doctorCommand() {
    static const CommandDefinition definition{
        .command = Command::Doctor,
        .name = "doctor",
        // The serial number may be left out: then it checks every bridge.
        .words = {&Invocation::serial},
        .wordsOptional = true,
        .usage = "doctor [SERIAL] [--json] [--loopback] [--report FILE] [--timeout S]",
        .about = "Checks a bridge (or every attached one): that it is found and may be opened,\n"
                 "its report descriptor, its chip, and the device's answers; one line per check,\n"
                 "ok, warn or fail, with what was seen and what to do. Never changes the\n"
                 "device's settings. Exit code 0 when nothing failed, else the worst of 77, 75,\n"
                 "74, 69.\n",
        .helpColumn = 18,
        .options = {{Option::Json, "all of it as one JSON object instead of the lines"},
                    {Option::Loopback,
                     "the bridge's TX is wired to its RX: send 64 KiB through it\n"
                     "instead of asking the device"},
                    {Option::Report, "write all of it as JSON, with the versions, to send to us"},
                    {Option::Timeout, "seconds to wait for the device's answers after the last\n"
                                      "question (default 3)"}},
        .run = runDoctor,
    };
    return definition;
}

} // namespace cli
