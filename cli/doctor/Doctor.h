// tamsel-cli doctor: one bridge, or every attached one, checked from its
// listing in sysfs to the device's answers, each check one line.
#pragma once

#include "bridge/HidTransport.h"
#include "cli/doctor/DoctorReport.h"
#include "cli/doctor/HidrawScan.h"

#include <QString>
#include <functional>
#include <vector>

namespace cli::doctor {

struct DoctorOptions {
    // Empty for every bridge.
    QString serial;
    bool loopback = false;
    int answerTimeoutMs = 3000;
};

// Where the doctor finds the bridges, and how it reaches them: sysfs and
// hidapi for real bridges, the bench for --demo and tests.
struct DoctorSources {
    std::function<std::vector<FoundBridge>()> scan;
    std::function<AccessContext(uint16_t productId)> context;
    bridge::HidTransport* transport = nullptr;
    // "hidapi 0.13", for the report.
    QString hidLayer;
};

// Called with each check as it ends; serial is empty for a general one.
using CheckListener = std::function<void(const QString& serial, const Check& check)>;

Findings runDoctor(const DoctorOptions& options, const DoctorSources& sources,
                   const QString& programVersion, const CheckListener& listener = {});

// sysfs, the udev rules and hidapi, as on a real machine.
DoctorSources systemSources(bridge::HidTransport& hidapi);

// "Linux 6.1.0-13-amd64 #1 SMP ...".
QString kernelVersion();

} // namespace cli::doctor
