// Arrivals and removals on the emulated bench, told as device events.
#pragma once

#include "gui/platform/DeviceNotification.h"
#include "sim/Bench.h"

namespace sim {

class BenchNotifier : public platform::DeviceEventSource {
    Q_OBJECT
public:
    explicit BenchNotifier(Bench& bench, QObject* parent = nullptr);
    ~BenchNotifier() override;

    bool Start() override;

private:
    Bench& m_bench;
    Bench::ListenerToken m_token = 0;
};

} // namespace sim
