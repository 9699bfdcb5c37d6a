// The bridge's report descriptor held against the layout the library
// expects: every report id, type and size that differs, and the number of
// top-level collections.
#pragma once

#include "bridge/ReportDescriptor.h"
#include "cli/doctor/DoctorReport.h"

#include <QStringList>
#include <cstdint>
#include <span>

namespace cli::doctor {

// "feature 0x42: 8 bytes, expected 6", "input 0x05: missing", ... in the
// order input, output, feature and by id, then the collections.
QStringList layoutDifferences(const bridge::report::ReportLayout& actual,
                              const bridge::report::ReportLayout& expected);

// The check "descriptor" of the bytes read from sysfs (or from the
// emulated chip).
Check descriptorCheck(std::span<const uint8_t> descriptor);

} // namespace cli::doctor
