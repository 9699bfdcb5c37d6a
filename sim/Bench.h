// A bench of emulated bridges that can be plugged in and out, with the
// arrival and removal events a real desktop would announce.
#pragma once

#include "sim/EmulatedBridge.h"
#include "sim/EmulatorClock.h"
#include "sim/HidrawLock.h"
#include "sim/XkvDevice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Bench {
public:
    enum class Event { Arrival, Removal };
    using Listener = std::function<void(Event event, const std::string& path)>;
    using ListenerToken = uint64_t;

    static constexpr const char* kPathPrefix = "/dev/hidraw-sim";
    static constexpr const char* kXkvProduct = "XKV 100";
    static constexpr const char* kXkvManufacturer = "XKV Instruments";
    static constexpr int kFirstSerialNumber = 1001;

    struct BridgeSetup {
        std::string serialNumber;
        std::string product = kXkvProduct;
        std::string manufacturer = kXkvManufacturer;
        uint16_t vendorId = bridge::report::kVendorId;
        uint16_t productId = bridge::report::kProductIdUart;
    };

    // Every bridge of the bench runs on this clock: the machine's time by
    // default, a manual clock in tests.
    explicit Bench(std::shared_ptr<EmulatorClock> clock = std::make_shared<RealClock>());
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Two XKV devices on bridges "1001" and "1002", with different settings.
    static std::unique_ptr<Bench>
    MakeDefault(std::shared_ptr<EmulatorClock> clock = std::make_shared<RealClock>());
    static NetworkSettings defaultNetworkSettings(int deviceNumber);

    // Each bridge gets a path of its own, never handed out again, and
    // arrives plugged in.
    std::shared_ptr<EmulatedBridge> addBridge(BridgeSetup setup);
    std::shared_ptr<EmulatedBridge> addXkvBridge(BridgeSetup setup, NetworkSettings settings);
    // The smallest numeric serial number above all numeric ones on the bench.
    std::string nextFreeSerial() const;
    std::shared_ptr<EmulatedBridge> addBridgeWithNextSerial(bool withXkvDevice);

    // Serial numbers need not be unique: these act on the first match.
    // Each returns false when nothing changed.
    bool remove(const std::string& serialNumber);
    bool plug(const std::string& serialNumber);
    bool unplug(const std::string& serialNumber);
    bool removeAt(std::size_t index);
    bool plugAt(std::size_t index);
    bool unplugAt(std::size_t index);

    // Another program (a desktop's device service, a udev rule's probe)
    // opens or closes one of the machine's hidraw nodes: it takes the lock
    // over every node for writing, as a plug event does, and holds up every
    // request that comes while it waits. Returns at once.
    void foreignOpen();

    std::size_t size() const { return m_bridges.size(); }
    const std::vector<std::shared_ptr<EmulatedBridge>>& bridges() const { return m_bridges; }
    std::shared_ptr<EmulatedBridge> at(std::size_t index) const;
    std::shared_ptr<EmulatedBridge> findBySerial(const std::string& serialNumber) const;
    std::shared_ptr<EmulatedBridge> findByPath(const std::string& path) const;
    // The XKV device wired to a bridge, or null.
    static std::shared_ptr<XkvDevice> xkvDevice(const EmulatedBridge& bridge);

    EmulatorClock& clock() const { return *m_clock; }
    // Lets time pass on a manual clock, as the bench would meanwhile: data
    // flows at once for the whole span, then this waits (real time, bounded)
    // until the host readers have taken what is queued. A span that brings
    // more reports than hidraw's queue holds loses the rest, as a reader
    // asleep that long would. Nothing on a real clock, whose time passes
    // anyway.
    void advance(std::chrono::nanoseconds span);

    ListenerToken addListener(Listener listener);
    void removeListener(ListenerToken token);

private:
    std::size_t indexOf(const std::string& serialNumber) const;
    std::shared_ptr<EmulatedBridge> makeBridge(BridgeSetup setup);
    std::shared_ptr<EmulatedBridge> arrive(std::shared_ptr<EmulatedBridge> bridge);
    void notify(Event event, std::string path);

    std::shared_ptr<EmulatorClock> m_clock;
    std::shared_ptr<HidrawLock> m_hidrawLock;
    std::vector<std::shared_ptr<EmulatedBridge>> m_bridges;
    std::map<ListenerToken, Listener> m_listeners;
    ListenerToken m_lastToken = 0;
    unsigned m_nextPathNumber = 0;
};

} // namespace sim
