#pragma once

#include "Models/DeviceRow.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// A key that left the device list, and how to know it when it is plugged in again.
//
// A row can be that key back when it has the key's own path (a listing had missed it), or when
// it is the same model (USB vendor and product ids) and none of these says it is another key:
// its path was listed together with the key (a key of that model that was already there); where
// both paths name their attachment ("/dev/hidrawN@BUS:VENDOR:PRODUCT.INSTANCE"), it is on another
// bus or was attached before the key (the kernel numbers hid devices in the order they are
// attached); both have serial numbers and they differ; it sits on the USB port of another key of
// that model that was listed with the key (that key plugged in again).
//
// Among the rows that can be it, the key is the one that is known best by what the system tells
// apart: the same USB port path and the same serial number count one each. A row is taken only
// when no other row that can be it counts as much: two keys of one model that came back together
// and that nothing tells apart (a hub unplugged and plugged in again, keys without serial numbers
// on unknown ports) leave the key undecided, and none is taken.
class ReturningKey {
public:
    // key: the key as it was last listed; listedWithIt: that listing.
    ReturningKey(const DeviceRow& key, const QList<DeviceRow>& listedWithIt);

    const DeviceRow& key() const { return key_; }
    // Whether the row can be the key plugged in again.
    bool canBe(const DeviceRow& row) const;

    struct Search {
        std::optional<DeviceRow> key;  // the row that is the key back
        int candidates = 0;            // rows that can be it
        // Several rows can be the key and nothing tells which.
        bool undecided() const { return !key && candidates > 1; }
    };
    Search searchIn(const QList<DeviceRow>& rows) const;
    std::optional<DeviceRow> findIn(const QList<DeviceRow>& rows) const { return searchIn(rows).key; }

private:
    // How well a row that can be the key matches it: one for the same port path, one for the
    // same serial number.
    int likeness(const DeviceRow& row) const;

    DeviceRow key_;
    QSet<QString> listedPaths_;
    QSet<QString> portsOfItsTwins_;  // ports of keys of its model listed with it, its own aside
};
