#pragma once

#include "Models/DeviceRow.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// A key that left the device list, and how to know it when it is plugged in again. A row is
// that key back when it has the key's own path (a listing had missed it), or when it is the
// same model (USB vendor and product ids), its path was not listed together with the key (a
// key of that model that was already there is another key) and, where both paths name their
// attachment ("/dev/hidrawN@BUS:VENDOR:PRODUCT.INSTANCE"), it is on the same bus and attached
// after it (the kernel numbers hid devices in the order they are attached). The device list
// carries no serial number to tell two keys of one model apart: among keys of that model that
// arrive meanwhile, the first in list order is taken.
class ReturningKey {
public:
    // key: the key as it was last listed; listedWithIt: the paths of that listing.
    ReturningKey(const DeviceRow& key, QSet<QString> listedWithIt);

    const DeviceRow& key() const { return key_; }
    bool isBackAs(const DeviceRow& row) const;
    // The first row of rows that is the key back, in list order.
    std::optional<DeviceRow> findIn(const QList<DeviceRow>& rows) const;

private:
    DeviceRow key_;
    QSet<QString> listedWithIt_;
};
