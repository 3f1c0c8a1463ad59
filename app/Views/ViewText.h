#pragma once

#include <QString>
#include <QtGlobal>

class LocalizationManager;

// Text helpers for the views.
namespace ViewText {

// A table text used as a format with one integer argument. Tables write the argument as
// "%1"; a C-style "%d", "%ld" or "%lld" is accepted as well.
QString formatCount(const QString& format, qint64 value);

}  // namespace ViewText
