// Hot-plug of real bridges: a udev monitor on hidraw devices.
#pragma once

#include "gui/platform/DeviceNotification.h"

#include <memory>
#include <optional>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace platform {

// What the dialog's device-change handler receives for one udev event.
struct DeviceChange {
    unsigned eventCode = 0;
    DeviceBroadcast record;
};

// The pure step from a udev event of a hidraw device to the device-change
// record: "add" is an arrival and "remove" a removal of the device node
// (/dev/hidrawN); any other action, or an event without a node, is nothing
// the dialog handles. `sysname` is the kernel's name of the node (hidrawN).
std::optional<DeviceChange> deviceChangeFromUdev(const char* action, const char* devnode,
                                                 const char* sysname);

class UdevNotifier : public DeviceEventSource {
    Q_OBJECT
public:
    explicit UdevNotifier(QObject* parent = nullptr);
    ~UdevNotifier() override;

    // False where udev cannot be reached (a container without it): the
    // program then runs on and refreshes its list when the user opens it.
    bool Start() override;

private:
    void OnReadable();

    struct UdevDeleter {
        void operator()(udev* u) const;
    };
    struct MonitorDeleter {
        void operator()(udev_monitor* m) const;
    };
    std::unique_ptr<udev, UdevDeleter> m_udev;
    std::unique_ptr<udev_monitor, MonitorDeleter> m_monitor;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace platform
