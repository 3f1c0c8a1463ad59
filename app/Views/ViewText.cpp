/*
 * Small text helpers: put a count into a table format, put spaced plain text into a label, and
 * turn a key's path into the name shown.
 */
#include "Views/ViewText.h"

#include "Models/DeviceRow.h"

#include <QLabel>
#include <QRegularExpression>

namespace ViewText {

QString formatCount(const QString& format, qint64 value) {
    // A "%1" takes precedence; otherwise only the first C-style specifier is replaced, so "%d
    // keys" with 3 gives "3 keys", and a format with neither comes back unchanged.
    if (format.contains(QLatin1String("%1"))) return format.arg(value);
    static const QRegularExpression cStyle(QStringLiteral("%(?:lld|ld|d|i|@)"));
    const QRegularExpressionMatch match = cStyle.match(format);
    if (!match.hasMatch()) return format;
    QString text = format;
    text.replace(match.capturedStart(), match.capturedLength(), QString::number(value));
    return text;
}

void setSpacedText(QLabel* label, const QString& plain, qreal extraLineSpacing) {
    // Rich text only as the carrier of the spacing: every character of the text is escaped.
    QString escaped = plain.toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    // Kept so the original text stays readable from the label, since its text now holds markup.
    label->setProperty("plainText", plain);
    label->setTextFormat(Qt::RichText);
    label->setText(
        QStringLiteral("<p style=\"-qt-line-height-type: line-distance; line-height: %1px;\">%2</p>")
            .arg(extraLineSpacing)
            .arg(escaped));
}

QString readablePath(const QString& path) {
    const qsizetype at = path.indexOf(QLatin1Char('@'));
    return at < 0 ? path : path.left(at);
}

QString deviceName(const DeviceRow& device) {
    return device.displayName == device.path ? readablePath(device.path) : device.displayName;
}

}  // namespace ViewText
