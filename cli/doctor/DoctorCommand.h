// doctor: the doctor command as tamsel-cli runs it: the lines or the JSON
// on stdout, the report file, the exit code.
#pragma once

#include "bridge/HidTransport.h"
#include "cli/CommandDefinition.h"
#include "cli/doctor/Doctor.h"
#include "sim/Bench.h"

#include <QString>
#include <functional>

namespace cli {

const CommandDefinition& doctorCommand();

using Printer = std::function<void(const QString&)>;

// Runs the doctor and prints what it finds through `out` (the data, for
// stdout) and `err` (a message, for stderr); its exit code.
int runDoctorCommand(const Invocation& inv, const doctor::DoctorSources& sources,
                     const Printer& out, const Printer& err);

int runDoctorOnSystem(const Invocation& inv, const Printer& out, const Printer& err);
int runDoctorOnBench(const Invocation& inv, const sim::Bench& bench,
                     bridge::HidTransport& transport, const Printer& out, const Printer& err);

} // namespace cli
