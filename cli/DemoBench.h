// The emulated bench of --demo, in place of the real bridges while it
// lives: every command then works on it as on bridges that are plugged in.
#pragma once

#include "bridge/HidTransport.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"
#include "sim/LineStreamer.h"

#include <memory>
#include <vector>

namespace cli {

class DemoBench {
public:
    // `bridges` of them, serial numbers 1001 upward, or the bench's own two
    // for 0; with `stream`, every device sends numbered lines on its own.
    DemoBench(int bridges, bool stream);
    ~DemoBench();
    DemoBench(const DemoBench&) = delete;
    DemoBench& operator=(const DemoBench&) = delete;

    const sim::Bench& bench() const { return *m_bench; }
    bridge::HidTransport& transport() const { return *m_transport; }

private:
    std::unique_ptr<sim::Bench> m_bench;
    std::unique_ptr<sim::EmulatorTransport> m_transport;
    std::vector<std::unique_ptr<sim::LineStreamer>> m_streamers;
};

} // namespace cli
