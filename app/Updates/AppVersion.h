#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <compare>
#include <optional>

// The application's version as three non-negative numbers (major, minor, patch),
// ordered number by number and printed joined by ".".
class AppVersion {
public:
    AppVersion() = default;

    // " v1.2 " -> 1.2.0, "1.2.3.4" -> 1.2.3; none when the text is not a version.
    static std::optional<AppVersion> parse(const QString& text);
    // The running application's version (fixed at build time), or 1.1.8 when that
    // does not parse. Computed once.
    static const AppVersion& current();

    const QList<qint64>& parts() const { return parts_; }
    QString description() const;

    friend bool operator==(const AppVersion& a, const AppVersion& b) { return a.parts_ == b.parts_; }
    friend std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b);

private:
    explicit AppVersion(QList<qint64> parts) : parts_(std::move(parts)) {}
    QList<qint64> parts_;
};

Q_DECLARE_METATYPE(AppVersion)
