#pragma once

#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

// One authenticator as the core lists it (identity: path).
struct DeviceRow {
    QString path;         // libfido2 device path, first argument of every per-key call
    QString displayName;  // name shown for the key
    QString productName;
    QString manufacturer;
    qint64 vendorId = 0;   // signed 16-bit as the core writes it: 0x8000 and above arrive negative
    qint64 productId = 0;  // same encoding
    bool isFido2 = false;
    bool supportsCredman = false;
    bool supportsPin = false;
    bool supportsBiometrics = false;
    bool hasPin = false;
    qint64 maxPinLength = 0;
    qint64 minPinLength = 0;
    // Not yet decided whether the key belongs to the Kestu line (a maker's key that the core could
    // not probe yet, in the manifest or the full listing).
    std::optional<bool> kestuPending;
    // The core did not probe the key (manifest rows; a listing's row of a key that another program
    // or operation kept busy, or that does not answer): its capabilities are defaults, and a later
    // listing probes it.
    bool probePending = false;
    // What tells two keys of one model apart, each empty when the core does not know it: the
    // place of the key's USB device ("1-2.3": bus, then the port on each hub) and its serial
    // number.
    QString portPath;
    QString serialNumber;

    // Nothing read from the key says what it supports, or whether it is a Kestu key: its pages
    // wait for a listing that reads it.
    bool isUnchecked() const { return probePending || kestuPending.value_or(false); }

    // One of the maker's own keys: the display name, manufacturer or product name
    // contains "VeyraKey" or "Corvalith", ignoring case.
    bool isVeyraKeyProduct() const;

    static std::optional<DeviceRow> fromJson(const QJsonValue& value);
    // A whole device list: a JSON array whose every element decodes (null fails).
    static std::optional<QList<DeviceRow>> listFromJson(const QJsonValue& value);

    // The row of a list whose path is `path`, if any.
    static const DeviceRow* findByPath(const QList<DeviceRow>& rows, const QString& path);
    // The paths of a list.
    static QSet<QString> pathsOf(const QList<DeviceRow>& rows);

    bool operator==(const DeviceRow&) const = default;
};
