/*
 * Builds the doctor's sources from an emulated bench: a scan for its bridges and the transport
 * that reaches them.
 */
#include "cli/doctor/DoctorDemo.h"

namespace cli::doctor {

namespace {

// What the kernel calls a USB device's bus in HID_ID.
constexpr uint16_t kBusUsb = 0x03;

} // namespace

DoctorSources benchSources(const sim::Bench& bench, bridge::HidTransport& transport) {
    const bridge::HidLayerVersion version = transport.version();
    // Holds the bench by reference and reads it when called, not here, so a chip unplugged after
    // the sources were made is left out of the next scan.
    const auto scan = [&bench] {
        std::vector<FoundBridge> found;
        for (const auto& chip : bench.bridges()) {
            const sim::BridgeIdentity& identity = chip->identity();
            if (!chip->plugged() ||
                !bridge::report::isBridge(identity.vendorId, identity.productId)) {
                continue;
            }
            FoundBridge bridge;
            const QString path = QString::fromStdString(identity.path);
            bridge.kernelName = path.section(QLatin1Char('/'), -1);
            bridge.id = {kBusUsb, identity.vendorId, identity.productId};
            bridge.serialNumber = QString::fromStdString(identity.serialNumber);
            bridge.product = QString::fromStdString(identity.product);
            bridge.node.node = path;
            bridge.node.emulated = true;
            bridge.descriptor = chip->reportDescriptor();
            found.push_back(std::move(bridge));
        }
        return found;
    };
    // The context member stays an empty std::function, which throws when called, so whoever uses
    // these sources has to test it first.
    return {scan,
            {},
            &transport,
            QStringLiteral("emulated bench %1.%2").arg(version.major).arg(version.minor)};
}

} // namespace cli::doctor
