#include "Views/ViewText.h"

#include <QRegularExpression>

namespace ViewText {

QString formatCount(const QString& format, qint64 value) {
    if (format.contains(QLatin1String("%1"))) return format.arg(value);
    static const QRegularExpression cStyle(QStringLiteral("%(?:lld|ld|d|i|@)"));
    const QRegularExpressionMatch match = cStyle.match(format);
    if (!match.hasMatch()) return format;
    QString text = format;
    text.replace(match.capturedStart(), match.capturedLength(), QString::number(value));
    return text;
}

}  // namespace ViewText
