#include "gui/bench/BenchNotifier.h"

namespace gui::bench {

BenchNotifier::BenchNotifier(sim::Bench& bench, QObject* parent)
    : platform::DeviceEventSource(parent), m_bench(bench) {}

BenchNotifier::~BenchNotifier() {
    // The listener captures this, so it must not outlast the object.
    if (m_token != 0) {
        m_bench.removeListener(m_token);
    }
}

bool BenchNotifier::Start() {
    if (m_token != 0) {
        return true;
    }
    m_token = m_bench.addListener([this](sim::Bench::Event event, const std::string& path) {
        platform::DeviceBroadcast record;
        record.deviceType = platform::DBT_DEVTYP_DEVICEINTERFACE;
        HidUart_GetHidGuid(&record.classGuid);
        record.name = QString::fromStdString(path);
        Deliver(event == sim::Bench::Event::Arrival ? platform::DBT_DEVICEARRIVAL
                                                    : platform::DBT_DEVICEREMOVECOMPLETE,
                record);
    });
    return true;
}

} // namespace gui::bench
