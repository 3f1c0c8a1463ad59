#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

// Base-10 integer of ASCII digits with at most one leading "+" or "-" that fits a
// signed 64-bit integer. Nothing else is accepted: no spaces before or after, no
// digit grouping, no other numeral systems.
std::optional<qint64> parseStrictInt64(QStringView text);
