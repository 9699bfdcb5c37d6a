// A bench put in place of the real world: the bridge library's transport,
// the source of device events and what the About box names beneath the
// bridge library, for as long as this object lives.
#pragma once

#include "gui/AboutDlg.h"
#include "gui/bench/BenchNotifier.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"

#include <memory>

namespace gui::bench {

class BenchWiring {
public:
    explicit BenchWiring(std::unique_ptr<sim::Bench> bench = std::make_unique<sim::Bench>());
    // The library and the registrations must not outlive the bench.
    ~BenchWiring();
    BenchWiring(const BenchWiring&) = delete;
    BenchWiring& operator=(const BenchWiring&) = delete;

    sim::Bench& bench() { return *m_bench; }

    // What the About box names beneath the bridge library meanwhile.
    static constexpr const char* kHidLayerName = "emulated bench";

private:
    std::unique_ptr<sim::Bench> m_bench;
    const char* m_previousHidName;
    CAboutDlg::VersionQuery m_previousHidVersion;
    sim::EmulatorTransport m_transport;
    BenchNotifier m_notifier;
};

} // namespace gui::bench
