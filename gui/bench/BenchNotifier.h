// Arrivals and removals on the emulated bench, told as device events.
#pragma once

#include "gui/platform/DeviceNotification.h"
#include "sim/Bench.h"

namespace gui::bench {

class BenchNotifier : public platform::DeviceEventSource {
    Q_OBJECT
public:
    explicit BenchNotifier(sim::Bench& bench, QObject* parent = nullptr);
    ~BenchNotifier() override;

    bool Start() override;

private:
    sim::Bench& m_bench;
    sim::Bench::ListenerToken m_token = 0;
};

} // namespace gui::bench
