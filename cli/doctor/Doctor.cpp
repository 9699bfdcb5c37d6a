#include "cli/doctor/Doctor.h"

#include "cli/doctor/ChipChecks.h"
#include "cli/doctor/DescriptorCheck.h"
#include "cli/doctor/LinkChecks.h"
#include "cli/doctor/NodeAccess.h"
#include "core/BridgeSession.h"
#include "tray/ExitCodes.h"
#include "tray/Provisioning.h"
#include "tray/Shown.h"

#include <QJsonArray>
#include <QStringList>
#include <optional>
#include <sys/utsname.h>

namespace cli::doctor {

namespace {

// 8N1: start bit, eight data bits, stop bit.
constexpr int kBitsPerByte = 10;

QString usbIds(const HidId& id) {
    return QStringLiteral("%1:%2")
        .arg(id.vendorId, 4, 16, QLatin1Char('0'))
        .arg(id.productId, 4, 16, QLatin1Char('0'));
}

// The first arg fills both places marked %1, so the vendor id is given once and shown before each
// product id.
QString knownIds() {
    namespace report = bridge::report;
    return QStringLiteral("%1:%2 or %1:%3")
        .arg(report::kVendorId, 4, 16, QLatin1Char('0'))
        .arg(report::kProductIdUart, 4, 16, QLatin1Char('0'))
        .arg(report::kProductIdSibling, 4, 16, QLatin1Char('0'));
}

// Only when the bridge cannot be picked by its serial number, as tamsel and
// tamsel-cli pick it; the doctor itself reaches it by its node.
std::optional<Check> serialCheck(const QString& serial, const QStringList& sharing) {
    const QString name = QStringLiteral("serial");
    if (serial.isEmpty()) {
        return warn(name,
                    QStringLiteral("the bridge has no serial number, so tamsel and tamsel-cli, "
                                   "which pick a bridge by it, cannot reach it"),
                    QStringLiteral("give the bridge a serial number"));
    }
    if (sharing.isEmpty()) {
        return std::nullopt;
    }
    return warn(name,
                QStringLiteral("serial number \"%1\" is also the one of %2, so tamsel and "
                               "tamsel-cli, which pick a bridge by it, cannot tell them apart")
                    .arg(tray::printable(serial), sharing.join(QStringLiteral(", "))),
                QStringLiteral("give each bridge a serial number of its own, or attach one of "
                               "them at a time"),
                QJsonObject{{QStringLiteral("sharedWith"), QJsonArray::fromStringList(sharing)}});
}

class BridgeDoctor {
public:
    // `sharing`: the nodes of the other attached bridges with this serial number.
    BridgeDoctor(const DoctorOptions& options, const DoctorSources& sources,
                 BridgeFindings& findings, const CheckListener& listener,
                 const QStringList& sharing)
        : m_options(options), m_sources(sources), m_findings(findings), m_listener(listener),
          m_sharing(sharing) {
        // Its lines must tell it from the others of its serial number.
        m_label = sharing.isEmpty() ? findings.serial
                                    : QStringLiteral("%1 (%2)").arg(findings.serial, findings.node);
    }

    void run(const FoundBridge& found) {
        add(ok(QStringLiteral("found"),
               QStringLiteral("%1 (%2, \"%3\", serial number \"%4\") at %5")
                   .arg(found.kernelName, usbIds(found.id), tray::printable(found.product),
                        tray::printable(found.serialNumber), found.node.node)));
        const AccessContext context =
            m_sources.context ? m_sources.context(found.id.productId) : AccessContext{};
        bool mayOpen = true;
        for (Check& check : accessChecks(found.node, context)) {
            mayOpen = mayOpen && check.verdict != Verdict::Fail;
            add(std::move(check));
        }
        if (std::optional<Check> check = serialCheck(found.serialNumber, m_sharing)) {
            add(std::move(*check));
        }
        const Check descriptor = descriptorCheck(found.descriptor);
        add(descriptor);
        if (!mayOpen || descriptor.verdict == Verdict::Fail) {
            return;
        }
        const auto layout = bridge::report::parseReportDescriptor(found.descriptor);
        if (!runChip(found, *layout)) {
            return;
        }
        runLibrary(found);
    }

private:
    // The listener has to come first, since the move leaves nothing dependable in check.
    void add(Check check) {
        if (m_listener) {
            m_listener(m_label, check);
        }
        m_findings.checks.push_back(std::move(check));
    }

    // Looks at the last check alone: an earlier failure followed by a check that did not fail does
    // not count.
    bool failed() const {
        return !m_findings.checks.empty() && m_findings.checks.back().verdict == Verdict::Fail;
    }

    // Talks to the chip directly over the transport. Returns true when the library may have its
    // turn, which is when the node opened and the last chip check did not fail. The open result is
    // local, so it is gone before runLibrary opens the same bridge.
    bool runChip(const FoundBridge& found, const bridge::report::ReportLayout& layout) {
        bridge::OpenResult opened = m_sources.transport->open(found.node.node.toStdString());
        if (!opened.connection) {
            add(openFailed(opened.error));
            return false;
        }
        for (Check& check : chipChecks(*opened.connection, layout)) {
            // A check without this key yields false, and once one has set the flag it stays set.
            // Read before the check is moved.
            m_takesNoBytes = m_takesNoBytes || check.details.value(kTakesNoBytes).toBool();
            add(std::move(check));
        }
        return !failed();
    }

    Check openFailed(bridge::OpenError error) const {
        const QString name = QStringLiteral("open");
        switch (error) {
        case bridge::OpenError::AccessDenied:
            return fail(name, tray::kExitNoPermission,
                        QStringLiteral("opening the node was refused"),
                        QStringLiteral("install the udev rule %1, then unplug the bridge and "
                                       "plug it in again")
                            .arg(QLatin1String(kRuleFile)));
        case bridge::OpenError::NotFound:
            return fail(name, tray::kExitIoFailed,
                        QStringLiteral("the bridge went away before it was "
                                       "opened"),
                        QStringLiteral("plug it in again and rerun the doctor"));
        default:
            return fail(name, tray::kExitIoFailed, QStringLiteral("the node could not be opened"),
                        QStringLiteral("unplug the bridge, plug it in again and retry"));
        }
    }

    void runLibrary(const FoundBridge& found) {
        const QString name =
            m_options.loopback ? QStringLiteral("loopback") : QStringLiteral("device");
        // By its node, not its serial number: another bridge may share that,
        // and its answers must never stand for this one's.
        const std::optional<uint32_t> index =
            core::findListedBridge(HID_UART_GET_PATH_STR, found.node.node);
        if (!index) {
            add(fail(name, tray::kExitIoFailed,
                     QStringLiteral("the library does not list %1, so this very bridge cannot "
                                    "be reached through it")
                         .arg(found.node.node),
                     QStringLiteral("plug the bridge in again and rerun the doctor")));
            return;
        }
        core::BridgeSession session;
        const HID_UART_STATUS status = session.openAt(*index);
        if (status != HID_UART_SUCCESS) {
            tray::Outcome outcome = tray::openFailure(found.serialNumber, status);
            if (status == HID_UART_DEVICE_NOT_FOUND) {
                // It was listed a moment ago.
                outcome.exitCode = tray::kExitIoFailed;
                outcome.message = QStringLiteral("the bridge went away during the checks; plug "
                                                 "it in again and rerun the doctor");
            }
            add(fail(name, outcome.exitCode, QStringLiteral("the library could not open it"),
                     outcome.message));
            return;
        }
        Check check =
            m_options.loopback
                ? loopbackCheck(session.handle(), core::UartSettings{}.baudRate, kBitsPerByte)
                : deviceCheck(session.handle(), m_options.answerTimeoutMs);
        if (check.verdict == Verdict::Fail && m_takesNoBytes) {
            // Whatever it saw, the wiring is not the first thing to look at.
            check.todo = QStringLiteral("the chip takes no bytes (chip.fifo), so nothing sent "
                                        "reaches the device or the wire: mend that first");
        }
        add(std::move(check));
    }

    const DoctorOptions& m_options;
    const DoctorSources& m_sources;
    BridgeFindings& m_findings;
    const CheckListener& m_listener;
    const QStringList& m_sharing;
    // Names the bridge to the listener: its serial number, or something like "A1 (/dev/hidraw3)"
    // when another bridge has the same one.
    QString m_label;
    // Set by runChip and read by runLibrary, so the two must run in that order.
    bool m_takesNoBytes = false;
};

} // namespace

// All four fields go into one arg call, so a percent sign in one of them is not taken for a
// marker. If uname fails, the report says "unknown".
QString kernelVersion() {
    utsname name{};
    if (uname(&name) != 0) {
        return QStringLiteral("unknown");
    }
    return QStringLiteral("%1 %2 %3 %4")
        .arg(QString::fromLocal8Bit(name.sysname), QString::fromLocal8Bit(name.release),
             QString::fromLocal8Bit(name.version), QString::fromLocal8Bit(name.machine));
}

// Keeps the address of hidapi, which must outlive the result. The version is read now, but the
// scan happens only when the source is called.
DoctorSources systemSources(bridge::HidTransport& hidapi) {
    const bridge::HidLayerVersion version = hidapi.version();
    return {[] { return scanBridges(ScanRoots{}); },
            [](uint16_t productId) { return accessContext(ScanRoots{}, productId); }, &hidapi,
            QStringLiteral("hidapi %1.%2").arg(version.major).arg(version.minor)};
}

Findings runDoctor(const DoctorOptions& options, const DoctorSources& sources,
                   const QString& programVersion, const CheckListener& listener) {
    Findings findings;
    findings.programVersion = programVersion;
    findings.kernel = kernelVersion();
    findings.hidLayer = sources.hidLayer;
    const auto general = [&](Check check) {
        if (listener) {
            listener({}, check);
        }
        findings.general.push_back(std::move(check));
    };

    const std::vector<FoundBridge> all = sources.scan();
    std::vector<const FoundBridge*> chosen;
    QStringList serials;
    for (const FoundBridge& found : all) {
        serials.append(QLatin1Char('"') + tray::printable(found.serialNumber) + QLatin1Char('"'));
        if (options.serial.isEmpty() || found.serialNumber == options.serial) {
            chosen.push_back(&found);
        }
    }
    if (all.empty()) {
        general(fail(QStringLiteral("found"), tray::kExitNoBridge,
                     QStringLiteral("no bridge: no hidraw node has the USB ids %1").arg(knownIds()),
                     QStringLiteral("plug the bridge in and check its cable; 'lsusb' should list "
                                    "it, and a bridge whose USB ids were changed is not "
                                    "looked for")));
        return findings;
    }
    if (chosen.empty()) {
        general(fail(QStringLiteral("found"), tray::kExitNoBridge,
                     QStringLiteral("no bridge has the serial number \"%1\"; attached: %2")
                         .arg(tray::printable(options.serial), serials.join(QStringLiteral(", "))),
                     QStringLiteral("check the serial number, or leave it out to check every "
                                    "bridge")));
        return findings;
    }
    for (const FoundBridge* found : chosen) {
        QStringList sharing;
        for (const FoundBridge& other : all) {
            if (&other != found && other.serialNumber == found->serialNumber &&
                !found->serialNumber.isEmpty()) {
                sharing.append(other.node.node);
            }
        }
        BridgeFindings& bridge = findings.bridges.emplace_back();
        bridge.serial = found->serialNumber;
        bridge.node = found->node.node;
        BridgeDoctor(options, sources, bridge, listener, sharing).run(*found);
    }
    return findings;
}

} // namespace cli::doctor
