#include "gui/platform/DeviceNotification.h"

#include <QMetaObject>
#include <QPointer>
#include <cstring>

namespace platform {

class DeviceNotification {
public:
    QMetaObject::Connection connection;
};

namespace {
DeviceEventSource* g_source = nullptr;

bool SameGuid(const HidUartGuid& a, const HidUartGuid& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}
} // namespace

void SetDeviceEventSource(DeviceEventSource* source) {
    g_source = source;
}

DeviceEventSource* CurrentDeviceEventSource() {
    return g_source;
}

void DeviceNotificationDeleter::operator()(DeviceNotification* registration) const {
    QObject::disconnect(registration->connection);
    delete registration;
}

DeviceNotifyHandle RegisterDeviceNotification(QObject* recipient, const HidUartGuid& classGuid,
                                              DeviceChangeHandler handler) {
    if (g_source == nullptr || recipient == nullptr) {
        return nullptr;
    }
    DeviceNotifyHandle handle(new DeviceNotification);
    handle->connection = QObject::connect(
        g_source, &DeviceEventSource::deviceEvent, recipient,
        [classGuid, handler = std::move(handler)](unsigned code, const DeviceBroadcast& record) {
            if (record.deviceType == DBT_DEVTYP_DEVICEINTERFACE &&
                !SameGuid(record.classGuid, classGuid)) {
                return;
            }
            handler(code, &record);
        },
        Qt::QueuedConnection);
    return handle;
}

} // namespace platform
