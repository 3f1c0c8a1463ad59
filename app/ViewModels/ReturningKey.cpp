#include "ViewModels/ReturningKey.h"

#include <utility>

namespace {

// The attachment a path names after its '@': the hid device's bus and its instance number.
struct Attachment {
    uint bus = 0;
    qulonglong instance = 0;
};

std::optional<Attachment> attachmentOf(const QString& path) {
    const qsizetype at = path.indexOf(QLatin1Char('@'));
    if (at < 0) return std::nullopt;
    // BUS:VENDOR:PRODUCT.INSTANCE, in hexadecimal.
    const QString name = path.mid(at + 1);
    const QStringList fields = name.split(QLatin1Char(':'));
    if (fields.size() != 3) return std::nullopt;
    const qsizetype dot = fields[2].indexOf(QLatin1Char('.'));
    if (dot < 0) return std::nullopt;
    Attachment attachment;
    bool busOk = false;
    bool instanceOk = false;
    attachment.bus = fields[0].toUInt(&busOk, 16);
    attachment.instance = fields[2].mid(dot + 1).toULongLong(&instanceOk, 16);
    if (!busOk || !instanceOk) return std::nullopt;
    return attachment;
}

}  // namespace

ReturningKey::ReturningKey(const DeviceRow& key, QSet<QString> listedWithIt)
    : key_(key), listedWithIt_(std::move(listedWithIt)) {
    listedWithIt_.insert(key.path);
}

bool ReturningKey::isBackAs(const DeviceRow& row) const {
    if (row.path == key_.path) return true;  // under its own path (a listing had missed it)
    if (row.vendorId != key_.vendorId || row.productId != key_.productId) return false;
    if (listedWithIt_.contains(row.path)) return false;
    const auto before = attachmentOf(key_.path);
    const auto now = attachmentOf(row.path);
    if (before && now) return now->bus == before->bus && now->instance > before->instance;
    return true;
}

std::optional<DeviceRow> ReturningKey::findIn(const QList<DeviceRow>& rows) const {
    for (const DeviceRow& row : rows)
        if (isBackAs(row)) return row;
    return std::nullopt;
}
