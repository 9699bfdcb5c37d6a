// Arrival and removal of device interfaces, delivered to a window as posted
// events, so that they are handled by whichever event loop runs, modal
// boxes included, and never in the middle of the code that caused them.
#pragma once

#include "bridge/HidUart.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

namespace platform {

constexpr unsigned DBT_DEVICEARRIVAL = 0x8000;
constexpr unsigned DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;

// What comes with an event: the kind of device and its interface path.
struct DeviceBroadcast {
    uint32_t deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    HidUartGuid classGuid{};
    QString name;
};

// Where events come from: udev for real bridges, the bench in the demo.
class DeviceEventSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Sets up listening; false when the system cannot tell of devices.
    virtual bool Start() = 0;

    // A removal that the program noticed itself (a bridge that stopped
    // answering and is no longer listed). It reaches the registrations as the
    // system's own would, and the system's event for the same node, when it
    // comes after, is not told again.
    void AnnounceRemoval(const QString& path);

signals:
    void deviceEvent(unsigned eventCode, const platform::DeviceBroadcast& record);

protected:
    // Every event goes out through here, so that one removal is told once.
    void Deliver(unsigned eventCode, const platform::DeviceBroadcast& record);

private:
    QSet<QString> m_removed;
};

// Announces a removal through the current source, if there is one.
void AnnounceRemoval(const QString& path);

// The source that registrations listen to; set once at start-up.
void SetDeviceEventSource(DeviceEventSource* source);
DeviceEventSource* CurrentDeviceEventSource();

using DeviceChangeHandler = std::function<void(unsigned eventCode, const DeviceBroadcast* record)>;

class DeviceNotification;
struct DeviceNotificationDeleter {
    void operator()(DeviceNotification* registration) const;
};
using DeviceNotifyHandle = std::unique_ptr<DeviceNotification, DeviceNotificationDeleter>;

// Delivers events of the interface class to handler, through recipient's
// event loop, until the handle goes. Null when there is no source.
DeviceNotifyHandle RegisterDeviceNotification(QObject* recipient, const HidUartGuid& classGuid,
                                              DeviceChangeHandler handler);

} // namespace platform

Q_DECLARE_METATYPE(platform::DeviceBroadcast)
