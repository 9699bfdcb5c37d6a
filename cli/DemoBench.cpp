#include "cli/DemoBench.h"

namespace cli {

DemoBench::DemoBench(int bridges, bool stream) {
    if (bridges == 0) {
        m_bench = sim::Bench::MakeDefault();
    } else {
        m_bench = std::make_unique<sim::Bench>();
        for (int i = 0; i < bridges; ++i) {
            m_bench->addBridgeWithNextSerial(true);
        }
    }
    m_transport = std::make_unique<sim::EmulatorTransport>(*m_bench);
    bridge::SetHidTransport(m_transport.get());
    for (std::size_t i = 0; stream && i < m_bench->size(); ++i) {
        m_streamers.push_back(std::make_unique<sim::LineStreamer>(m_bench->at(i)));
    }
}

DemoBench::~DemoBench() {
    m_streamers.clear();
    bridge::SetHidTransport(nullptr);
}

} // namespace cli
