/*
 * Decodes the core's authenticator rows, singly or as a whole list, and offers lookups over a
 * decoded list by path. Thirteen fields are required, and a missing one or a wrong-typed optional
 * field drops the row; in a list, one such row fails the list. A case-insensitive name match tells
 * the maker's own keys apart.
 */
#include "Models/DeviceRow.h"

#include "Models/JsonObjectReader.h"

namespace {

// A substring test, so a name that merely contains either word, in any letter case, counts.
bool namesMaker(const QString& text) {
    return text.contains(QLatin1String("VeyraKey"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("Corvalith"), Qt::CaseInsensitive);
}

}  // namespace

bool DeviceRow::isVeyraKeyProduct() const {
    return namesMaker(displayName) || namesMaker(manufacturer) || namesMaker(productName);
}

std::optional<DeviceRow> DeviceRow::fromJson(const QJsonValue& value) {
    JsonObjectReader reader(value);
    DeviceRow row;
    row.path = reader.requiredString(QStringLiteral("Path"));
    row.displayName = reader.requiredString(QStringLiteral("DisplayName"));
    row.productName = reader.requiredString(QStringLiteral("ProductName"));
    row.manufacturer = reader.requiredString(QStringLiteral("Manufacturer"));
    // The signed 16-bit values are kept as read; nothing here converts them to unsigned.
    row.vendorId = reader.requiredInteger(QStringLiteral("VendorId"));
    row.productId = reader.requiredInteger(QStringLiteral("ProductId"));
    row.isFido2 = reader.requiredBool(QStringLiteral("IsFido2"));
    row.supportsCredman = reader.requiredBool(QStringLiteral("SupportsCredman"));
    row.supportsPin = reader.requiredBool(QStringLiteral("SupportsPin"));
    row.supportsBiometrics = reader.requiredBool(QStringLiteral("SupportsBiometrics"));
    row.hasPin = reader.requiredBool(QStringLiteral("HasPin"));
    row.maxPinLength = reader.requiredInteger(QStringLiteral("MaxPinLength"));
    row.minPinLength = reader.requiredInteger(QStringLiteral("MinPinLength"));
    // kestuPending stays tri-state, so absent differs from false, while probePending and the two
    // identifying strings turn absence into false or empty.
    row.kestuPending = reader.optionalBool(QStringLiteral("KestuPending"));
    row.probePending = reader.optionalBool(QStringLiteral("ProbePending")).value_or(false);
    row.portPath = reader.optionalString(QStringLiteral("PortPath")).value_or(QString());
    row.serialNumber = reader.optionalString(QStringLiteral("SerialNumber")).value_or(QString());
    if (!reader.ok()) return std::nullopt;
    return row;
}

std::optional<QList<DeviceRow>> DeviceRow::listFromJson(const QJsonValue& value) {
    // Unlike an optional list field, null or a non-array fails here, as does any row that fails.
    return JsonObjectReader::decodeList<DeviceRow>(value, &DeviceRow::fromJson);
}

const DeviceRow* DeviceRow::findByPath(const QList<DeviceRow>& rows, const QString& path) {
    for (const DeviceRow& row : rows)
        if (row.path == path) return &row;
    return nullptr;
}

QSet<QString> DeviceRow::pathsOf(const QList<DeviceRow>& rows) {
    QSet<QString> paths;
    paths.reserve(rows.size());
    // Duplicate paths collapse into one entry.
    for (const DeviceRow& row : rows) paths.insert(row.path);
    return paths;
}
