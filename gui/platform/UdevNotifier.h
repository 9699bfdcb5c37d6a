// Hot-plug of real bridges: a udev monitor on hidraw devices.
#pragma once

#include "gui/platform/DeviceNotification.h"

#include <memory>

struct udev;
struct udev_monitor;
class QSocketNotifier;

namespace platform {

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
