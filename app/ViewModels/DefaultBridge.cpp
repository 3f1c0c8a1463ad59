/*
 * Gives a view model the bridge it was handed, or the process-wide CoreBridge when handed null.
 */
#include "ViewModels/DefaultBridge.h"

#include "Services/CoreBridge.h"

ICoreBridge* bridgeOrDefault(ICoreBridge* given) {
    return given ? given : &CoreBridge::shared();
}
