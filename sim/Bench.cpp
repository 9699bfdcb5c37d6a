#include "sim/Bench.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

namespace sim {

namespace {

// A serial number that is a plain decimal number.
std::optional<long long> numericSerial(const std::string& serial) {
    long long value = 0;
    const char* end = serial.data() + serial.size();
    const auto [at, error] = std::from_chars(serial.data(), end, value);
    if (serial.empty() || error != std::errc{} || at != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

// How long advance waits for the host readers in real time; a reader that
// is not stuck takes microseconds.
constexpr std::chrono::seconds kReaderBound{1};

} // namespace

Bench::Bench(std::shared_ptr<EmulatorClock> clock)
    : m_clock(std::move(clock)), m_hidrawLock(std::make_shared<HidrawLock>(m_clock)) {}

void Bench::advance(std::chrono::nanoseconds span) {
    if (auto* manual = dynamic_cast<ManualClock*>(m_clock.get())) {
        manual->advance(span);
        // The chip never waits for a host; the test that moved the time
        // does, so that what came meanwhile has reached the readers. A
        // reader too slow for the span has lost reports by now.
        for (const auto& bridge : m_bridges) {
            bridge->awaitReaders(kReaderBound);
        }
    }
}

std::unique_ptr<Bench> Bench::MakeDefault(std::shared_ptr<EmulatorClock> clock) {
    auto bench = std::make_unique<Bench>(std::move(clock));
    for (int device = 0; device < 2; ++device) {
        bench->addXkvBridge({std::to_string(kFirstSerialNumber + device)},
                            defaultNetworkSettings(device));
    }
    return bench;
}

NetworkSettings Bench::defaultNetworkSettings(int deviceNumber) {
    // Two network families take turns; within one, each device gets the
    // next host address, carried into the third octet, and every device a
    // MAC address of its own.
    constexpr int kHostsPerOctet = 200;
    constexpr unsigned kFirstMacLow = 0x4d5e;
    const int number = std::max(deviceNumber, 0);
    const int step = number / 2;
    const unsigned mac = (kFirstMacLow + static_cast<unsigned>(number)) & 0xffffu;
    char macText[sizeof "00:1a:2b:3c:00:00"];
    std::snprintf(macText, sizeof macText, "00:1a:2b:3c:%02x:%02x", mac >> 8, mac & 0xffu);
    const auto address = [&](const char* network, int firstHost) {
        return network + std::to_string(step / kHostsPerOctet % 256) + ',' +
               std::to_string(firstHost + step % kHostsPerOctet);
    };
    if (number % 2 == 0) {
        return {address("192,168,", 10), macText, "255,255,255,0", "192,168,0,1", "0"};
    }
    return {address("10,0,", 20), macText, "255,0,0,0", "10,0,0,1", "1"};
}

std::shared_ptr<EmulatedBridge> Bench::addBridge(BridgeSetup setup) {
    return arrive(makeBridge(std::move(setup)));
}

std::shared_ptr<EmulatedBridge> Bench::addXkvBridge(BridgeSetup setup, NetworkSettings settings) {
    // Wired before it arrives, so a listener that opens it at once finds the
    // device on the line.
    auto bridge = makeBridge(std::move(setup));
    bridge->attachPeer(std::make_shared<XkvDevice>(std::move(settings)));
    return arrive(std::move(bridge));
}

std::shared_ptr<EmulatedBridge> Bench::makeBridge(BridgeSetup setup) {
    BridgeIdentity identity;
    identity.serialNumber = std::move(setup.serialNumber);
    identity.product = std::move(setup.product);
    identity.manufacturer = std::move(setup.manufacturer);
    identity.path = kPathPrefix + std::to_string(m_nextPathNumber++);
    identity.vendorId = setup.vendorId;
    identity.productId = setup.productId;
    auto bridge = std::make_shared<EmulatedBridge>(std::move(identity), m_clock);
    bridge->shareHidrawLock(m_hidrawLock);
    return bridge;
}

std::shared_ptr<EmulatedBridge> Bench::arrive(std::shared_ptr<EmulatedBridge> bridge) {
    // hidraw_connect takes the lock over every node for writing.
    m_hidrawLock->passWriter();
    m_bridges.push_back(bridge);
    notify(Event::Arrival, bridge->path());
    return bridge;
}

std::string Bench::nextFreeSerial() const {
    long long next = kFirstSerialNumber;
    for (const auto& bridge : m_bridges) {
        if (const auto value = numericSerial(bridge->identity().serialNumber)) {
            next = std::max(next, *value + 1);
        }
    }
    return std::to_string(next);
}

std::shared_ptr<EmulatedBridge> Bench::addBridgeWithNextSerial(bool withXkvDevice) {
    BridgeSetup setup{nextFreeSerial()};
    if (!withXkvDevice) {
        return addBridge(std::move(setup));
    }
    // Numbered by serial rather than by place on the bench, so that a bridge
    // added after a removal does not repeat a device still there.
    const long long offset =
        numericSerial(setup.serialNumber).value_or(kFirstSerialNumber) - kFirstSerialNumber;
    const int deviceNumber =
        static_cast<int>(std::clamp<long long>(offset, 0, std::numeric_limits<int>::max()));
    return addXkvBridge(std::move(setup), defaultNetworkSettings(deviceNumber));
}

std::size_t Bench::indexOf(const std::string& serialNumber) const {
    const auto it = std::find_if(m_bridges.begin(), m_bridges.end(), [&](const auto& bridge) {
        return bridge->identity().serialNumber == serialNumber;
    });
    return static_cast<std::size_t>(it - m_bridges.begin());
}

bool Bench::remove(const std::string& serialNumber) {
    return removeAt(indexOf(serialNumber));
}
bool Bench::plug(const std::string& serialNumber) {
    return plugAt(indexOf(serialNumber));
}
bool Bench::unplug(const std::string& serialNumber) {
    return unplugAt(indexOf(serialNumber));
}

bool Bench::removeAt(std::size_t index) {
    if (index >= m_bridges.size()) {
        return false;
    }
    const std::shared_ptr<EmulatedBridge> bridge = m_bridges[index];
    m_bridges.erase(m_bridges.begin() + static_cast<std::ptrdiff_t>(index));
    if (bridge->plugged()) {
        // Open connections must see it gone, as they would see a real one.
        bridge->setPlugged(false);
        notify(Event::Removal, bridge->path());
    }
    return true;
}

bool Bench::plugAt(std::size_t index) {
    if (index >= m_bridges.size() || m_bridges[index]->plugged()) {
        return false;
    }
    EmulatedBridge& bridge = *m_bridges[index];
    // hidraw gives a device the lowest free node, and a node still open on
    // a stale handle is not free: the bridge comes back elsewhere.
    if (bridge.nodeHeldByStaleHandle()) {
        bridge.moveToNode(kPathPrefix + std::to_string(m_nextPathNumber++));
    }
    bridge.setPlugged(true);
    notify(Event::Arrival, bridge.path());
    return true;
}

bool Bench::unplugAt(std::size_t index) {
    if (index >= m_bridges.size() || !m_bridges[index]->plugged()) {
        return false;
    }
    m_bridges[index]->setPlugged(false);
    notify(Event::Removal, m_bridges[index]->path());
    return true;
}

void Bench::foreignOpen() {
    m_hidrawLock->passWriter();
}

std::shared_ptr<EmulatedBridge> Bench::at(std::size_t index) const {
    return index < m_bridges.size() ? m_bridges[index] : nullptr;
}

std::shared_ptr<EmulatedBridge> Bench::findBySerial(const std::string& serialNumber) const {
    return at(indexOf(serialNumber));
}

std::shared_ptr<EmulatedBridge> Bench::findByPath(const std::string& path) const {
    const auto it = std::find_if(m_bridges.begin(), m_bridges.end(),
                                 [&](const auto& bridge) { return bridge->path() == path; });
    return it == m_bridges.end() ? nullptr : *it;
}

std::shared_ptr<XkvDevice> Bench::xkvDevice(const EmulatedBridge& bridge) {
    return std::dynamic_pointer_cast<XkvDevice>(bridge.peer());
}

Bench::ListenerToken Bench::addListener(Listener listener) {
    m_listeners.emplace(++m_lastToken, std::move(listener));
    return m_lastToken;
}

void Bench::removeListener(ListenerToken token) {
    m_listeners.erase(token);
}

void Bench::notify(Event event, std::string path) {
    // A listener may change the bench or the listeners while it is told, so
    // work on copies and skip those unregistered meanwhile.
    const auto listeners = m_listeners;
    for (const auto& [token, listener] : listeners) {
        if (listener && m_listeners.count(token) != 0) {
            listener(event, path);
        }
    }
}

} // namespace sim
