#pragma once

#include <QString>
#include <QtGlobal>

class LocalizationManager;
class QLabel;
struct DeviceRow;

// Text helpers for the views.
namespace ViewText {

// A table text used as a format with one integer argument. Tables write the argument as
// "%1"; a C-style "%d", "%ld" or "%lld" is accepted as well.
QString formatCount(const QString& format, qint64 value);

// Shows plain text in label with extra points between its wrapped lines. The text is
// escaped, never read as markup; the label keeps it as its "plainText" property.
void setSpacedText(QLabel* label, const QString& plain, qreal extraLineSpacing);

// A key's path as people read it: the node of an attachment path
// ("/dev/hidraw0@0003:3A7D:0201.0001" reads "/dev/hidraw0"); a path without '@' as it is.
QString readablePath(const QString& path);

// A key's name as shown: its display name, read as a path when the core named the key by
// its path (a blank product name).
QString deviceName(const DeviceRow& device);

}  // namespace ViewText
