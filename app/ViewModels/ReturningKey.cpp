/*
 * Decides whether a row of a later device listing can be a key that has left, and which row that
 * is. The constructor records every path listed with the key, and the port paths of the other keys
 * of its model. canBe rejects rows by those records, by serial number and by the hid attachment
 * parsed from each path. searchIn then scores the remaining rows with likeness and keeps one best
 * row, or none when the best score is tied.
 */
#include "ViewModels/ReturningKey.h"

namespace {

// The attachment a path names after its '@': the hid device's bus and its instance number.
struct Attachment {
    uint bus = 0;
    qulonglong instance = 0;
};

// Example: "/dev/hidraw3@0003:AAAA:BBBB.000A" gives bus 3 and instance 10. A path gives none when
// it has no '@', when the part after it does not have exactly three ':' fields, when the third
// field has no '.', or when a number is not hexadecimal.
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

bool sameModel(const DeviceRow& a, const DeviceRow& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId;
}

// Both known and equal.
bool sameKnown(const QString& a, const QString& b) {
    // An empty value counts as unknown, so two empty port paths or serial numbers never add to a
    // row's likeness.
    return !a.isEmpty() && a == b;
}

}  // namespace

ReturningKey::ReturningKey(const DeviceRow& key, const QList<DeviceRow>& listedWithIt)
    : key_(key), listedPaths_(DeviceRow::pathsOf(listedWithIt)) {
    listedPaths_.insert(key.path);
    // These are the port paths of other rows of the key's model, with a known port other than the
    // key's own. A row that later shows up on one of them is that other key plugged in again.
    for (const DeviceRow& row : listedWithIt)
        if (row.path != key.path && sameModel(row, key) && !row.portPath.isEmpty() &&
            row.portPath != key.portPath)
            portsOfItsTwins_.insert(row.portPath);
}

bool ReturningKey::canBe(const DeviceRow& row) const {
    if (row.path == key_.path) return true;  // under its own path (a listing had missed it)
    if (!sameModel(row, key_) || listedPaths_.contains(row.path)) return false;
    if (!key_.serialNumber.isEmpty() && !row.serialNumber.isEmpty() && row.serialNumber != key_.serialNumber)
        return false;
    if (portsOfItsTwins_.contains(row.portPath)) return false;
    const auto before = attachmentOf(key_.path);
    const auto now = attachmentOf(row.path);
    // This applies only when both paths parse. The row must be on the same bus with a strictly
    // larger instance. With the key at instance 0x0A, a row at 0x0B passes, while 0x0A or 0x09 is
    // rejected. When either path does not parse, the row passes.
    if (before && now) return now->bus == before->bus && now->instance > before->instance;
    return true;
}

int ReturningKey::likeness(const DeviceRow& row) const {
    return (sameKnown(row.portPath, key_.portPath) ? 1 : 0) +
           (sameKnown(row.serialNumber, key_.serialNumber) ? 1 : 0);
}

ReturningKey::Search ReturningKey::searchIn(const QList<DeviceRow>& rows) const {
    Search search;
    int best = -1;
    bool tied = false;
    for (const DeviceRow& row : rows) {
        if (!canBe(row)) continue;
        ++search.candidates;
        // The early return leaves candidates counting only the rows seen up to this one.
        if (row.path == key_.path) {  // nothing tells better than its own path
            search.key = row;
            return search;
        }
        const int score = likeness(row);
        if (score > best) {
            best = score;
            tied = false;
            search.key = row;
        } else if (score == best) {
            tied = true;
        }
    }
    // A later equal score sets tied, but a higher score clears it again. So rows scoring 1, 1, 2
    // keep the third row, while 2, 1, 2 leave no key. candidates still counts every row, which
    // lets undecided() report the tie.
    if (tied) search.key.reset();
    return search;
}
