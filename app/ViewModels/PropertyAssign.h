#pragma once

#include <QObject>

// Assigns a published property and announces it when the value changed. Properties
// whose observers act on every assignment (the device list, the unlocked paths, the
// reset step) are assigned and announced directly instead.
template <typename Object, typename T, typename Signal>
void assignProperty(Object* object, T& member, const T& value, Signal signal) {
    if (member == value) return;
    member = value;
    Q_EMIT(object->*signal)();
}
