/* Linked into test programs over the shared core that do not test the cool-downs: the core
 * then waits 50 ms after a failure and 20 ms after a touch instead of 2.5 s and 0.5 s (see
 * core/native/CooldownClock.cpp). The program exports the symbol so that the core finds it. */
#include <stdint.h>

const int32_t veyrakey_testing_cooldowns_ms[2] = {50, 20};
