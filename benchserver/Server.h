// The bridges tamsel-uhid serves and its control channel: it sets up the
// emulated bench as the options ask, plugs each bridge in through the front
// end it is given, and runs one control line at a time against them.
#pragma once

#include "benchserver/UhidOptions.h"
#include "served/ServedBridge.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace benchserver {

// Makes the device the kernel sees for one emulated chip; `number` counts
// from 1.
using FrontEnd = std::function<std::unique_ptr<served::ServedBridge>(
    std::shared_ptr<sim::EmulatedBridge> chip, std::size_t number)>;

class Server {
public:
    Server(const UhidOptions& options, const FrontEnd& frontEnd);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Plugs every bridge in and says where each one is; the exit status,
    // 0 once all are in.
    int start(bool stream);
    // Runs one control line; false once it said quit.
    bool run(const std::string& line);

private:
    std::string describe(std::size_t index) const;

    std::unique_ptr<sim::Bench> m_bench;
    std::vector<std::unique_ptr<served::ServedBridge>> m_bridges;
};

// Writes one line of the control channel's answers to stdout, at once.
void answer(const std::string& line);

// The exit status that tells a script why a bridge could not be served.
int exitFor(const served::SetupError& error);

} // namespace benchserver
