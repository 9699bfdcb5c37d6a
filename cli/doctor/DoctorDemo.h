// The doctor on the emulated bench of --demo: the bench stands in for sysfs,
// so its bridges have no node, no udev rule and no seat to check.
#pragma once

#include "cli/doctor/Doctor.h"
#include "sim/Bench.h"

namespace cli::doctor {

// `transport` reaches the bench's bridges; both must outlive the sources.
DoctorSources benchSources(const sim::Bench& bench, bridge::HidTransport& transport);

} // namespace cli::doctor
