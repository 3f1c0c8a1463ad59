#pragma once

#include "Updates/AppVersion.h"

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>

// A validated offer of a newer installer.
struct UpdateInfo {
    AppVersion version;
    QUrl downloadURL;            // scheme https
    QString sha256;              // 64 lowercase hexadecimal digits
    QString fileName;            // safe as a single file name
    std::optional<qint64> size;  // expected size in bytes, at least 1 when present

    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

Q_DECLARE_METATYPE(UpdateInfo)
