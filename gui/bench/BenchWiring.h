// A bench put in place of the real world: the bridge library's transport
// and the source of device events, for as long as this object lives.
#pragma once

#include "gui/bench/BenchNotifier.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"

#include <memory>

namespace sim {

class BenchWiring {
public:
    explicit BenchWiring(std::unique_ptr<Bench> bench = std::make_unique<Bench>());
    // The library and the registrations must not outlive the bench.
    ~BenchWiring();
    BenchWiring(const BenchWiring&) = delete;
    BenchWiring& operator=(const BenchWiring&) = delete;

    Bench& bench() { return *m_bench; }

private:
    std::unique_ptr<Bench> m_bench;
    EmulatorTransport m_transport;
    BenchNotifier m_notifier;
};

} // namespace sim
