#pragma once

#include <QString>
#include <QtGlobal>

class LocalizationManager;
class QLabel;

// Text helpers for the views.
namespace ViewText {

// A table text used as a format with one integer argument. Tables write the argument as
// "%1"; a C-style "%d", "%ld" or "%lld" is accepted as well.
QString formatCount(const QString& format, qint64 value);

// Shows plain text in label with extra points between its wrapped lines. The text is
// escaped, never read as markup; the label keeps it as its "plainText" property.
void setSpacedText(QLabel* label, const QString& plain, qreal extraLineSpacing);

}  // namespace ViewText
