// The attached bridges, as the library enumerates them.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace core {

struct BridgeListing {
    QString serialNumber;
    QString product;
    QString path;
};

// Every bridge whose serial number could be read, in enumeration order.
std::vector<BridgeListing> listBridges();

// True when the bridges could be listed and none has this device path; a
// listing that fails tells nothing.
bool isBridgeGone(const QString& path);

// The serial numbers a user may pick: those with a non-zero value.
QStringList acceptedSerialNumbers();

} // namespace core
