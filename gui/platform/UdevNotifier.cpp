/*
 * Turns udev events for hidraw devices into the arrival and removal records that registrations
 * receive. Start opens a netlink monitor and watches its descriptor with a socket notifier, so a
 * readable signal on the Qt event loop makes OnReadable take one device, translate it with
 * deviceChangeFromUdev and pass the result to Deliver. No udev event is read before Start has
 * succeeded or while no event loop runs.
 */
#include "gui/platform/UdevNotifier.h"

#include "bridge/ReportCodec.h"

#include <QSocketNotifier>
#include <cstring>
#include <libudev.h>

namespace platform {
namespace {
// hidraw nodes are HID interfaces: events carry the HID class so that the
// dialog's registration filter lets them through.
HidUartGuid HidClassGuid() {
    HidUartGuid guid{};
    HidUart_GetHidGuid(&guid);
    return guid;
}

struct DeviceDeleter {
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

constexpr const char* kDevFolder = "/dev/";
} // namespace

std::optional<DeviceChange> deviceChangeFromUdev(const char* action, const char* devnode,
                                                 const char* sysname) {
    if (action == nullptr) {
        return std::nullopt;
    }
    unsigned code = 0;
    if (std::strcmp(action, "add") == 0) {
        code = DBT_DEVICEARRIVAL;
    } else if (std::strcmp(action, "remove") == 0) {
        code = DBT_DEVICEREMOVECOMPLETE;
    } else {
        return std::nullopt;
    }
    QString node;
    if (code == DBT_DEVICEREMOVECOMPLETE && !bridge::report::kUdevRemoveCarriesDevnode) {
        // The node is gone by now: its path is the kernel name under /dev.
        if (sysname == nullptr || *sysname == '\0' || std::strchr(sysname, '/') != nullptr) {
            return std::nullopt;
        }
        // With the sysname hidraw3 the path is /dev/hidraw3. It has to equal the devnode told on
        // arrival, since Deliver pairs removals and arrivals by path.
        node = QString::fromLocal8Bit(kDevFolder) + QString::fromLocal8Bit(sysname);
    } else if (devnode != nullptr && *devnode != '\0') {
        node = QString::fromLocal8Bit(devnode);
    } else {
        return std::nullopt;
    }
    DeviceChange change;
    change.eventCode = code;
    change.record.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    change.record.classGuid = HidClassGuid();
    change.record.name = node;
    return change;
}

void UdevNotifier::UdevDeleter::operator()(udev* u) const {
    udev_unref(u);
}
void UdevNotifier::MonitorDeleter::operator()(udev_monitor* m) const {
    udev_monitor_unref(m);
}

UdevNotifier::UdevNotifier(QObject* parent) : DeviceEventSource(parent) {}

UdevNotifier::~UdevNotifier() = default;

bool UdevNotifier::Start() {
    m_udev.reset(udev_new());
    if (!m_udev) {
        return false;
    }
    // The "udev" source sends events after the daemon has processed its rules, so a new node
    // already has its final permissions when the arrival is told.
    m_monitor.reset(udev_monitor_new_from_netlink(m_udev.get(), "udev"));
    // The filter goes in before receiving is enabled, so that events of other subsystems are not
    // queued first.
    if (!m_monitor ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor.get()) < 0) {
        m_monitor.reset();
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor.get());
    if (fd < 0) {
        m_monitor.reset();
        return false;
    }
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevNotifier::OnReadable);
    return true;
}

void UdevNotifier::OnReadable() {
    std::unique_ptr<udev_device, DeviceDeleter> device(
        udev_monitor_receive_device(m_monitor.get()));
    // Receiving can yield null, for instance when nothing is left to read; the next readable
    // signal then tries again.
    if (!device) {
        return;
    }
    const std::optional<DeviceChange> change = deviceChangeFromUdev(
        udev_device_get_action(device.get()), udev_device_get_devnode(device.get()),
        udev_device_get_sysname(device.get()));
    if (change) {
        Deliver(change->eventCode, change->record);
    }
}

} // namespace platform
