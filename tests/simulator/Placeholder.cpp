// Returns 0 so this translation unit exports at least one symbol.
extern "C" int veyrakey_simulator_placeholder() { return 0; }
