#include "ViewModels/DefaultBridge.h"

#include "Services/ICoreBridge.h"

ICoreBridge* bridgeOrDefault(ICoreBridge* given) {
    Q_ASSERT(given);
    return given;
}
