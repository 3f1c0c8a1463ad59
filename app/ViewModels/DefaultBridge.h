#pragma once

class ICoreBridge;

// The bridge a view model talks to: the one it was given, else the application's
// CoreBridge (shared by every view model of the process).
ICoreBridge* bridgeOrDefault(ICoreBridge* given);
