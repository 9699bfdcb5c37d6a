/*
 * Passes device arrivals and removals from one current source to registered handlers. Deliver
 * drops repeated removals by path, then emits the signal that registrations are connected to; the
 * connection is queued, so handlers run later, from the recipient's event loop. The source is a
 * plain global pointer that is not owned here: it has to be set before a registration, which
 * otherwise gets null, and cleared before its object dies.
 */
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

void DeviceEventSource::AnnounceRemoval(const QString& path) {
    DeviceBroadcast record;
    record.deviceType = DBT_DEVTYP_DEVICEINTERFACE;
    HidUart_GetHidGuid(&record.classGuid);
    record.name = path;
    Deliver(DBT_DEVICEREMOVECOMPLETE, record);
}

void DeviceEventSource::Deliver(unsigned eventCode, const DeviceBroadcast& record) {
    if (eventCode == DBT_DEVICEREMOVECOMPLETE) {
        // A path stays in the set until it arrives again: removal, removal, arrival, removal on
        // one node emits three events, the second removal being dropped.
        if (m_removed.contains(record.name)) {
            return;
        }
        m_removed.insert(record.name);
    } else if (eventCode == DBT_DEVICEARRIVAL) {
        m_removed.remove(record.name);
    }
    emit deviceEvent(eventCode, record);
}

void AnnounceRemoval(const QString& path) {
    if (g_source != nullptr) {
        g_source->AnnounceRemoval(path);
    }
}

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
            // The class is compared only for interface records; a record of another device type
            // reaches the handler unfiltered.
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
