/*
 * Puts the emulated bench behind the bridge transport and the device-event source on construction;
 * the destructor withdraws both before the members they point to are destroyed.
 */
#include "gui/bench/BenchWiring.h"

#include "bridge/HidTransport.h"
#include "gui/platform/DeviceNotification.h"

namespace sim {

BenchWiring::BenchWiring(std::unique_ptr<Bench> bench)
    : m_bench(std::move(bench)), m_transport(*m_bench), m_notifier(*m_bench) {
    bridge::SetHidTransport(&m_transport);
    m_notifier.Start();
    platform::SetDeviceEventSource(&m_notifier);
}

BenchWiring::~BenchWiring() {
    platform::SetDeviceEventSource(nullptr);
    bridge::SetHidTransport(nullptr);
}

} // namespace sim
