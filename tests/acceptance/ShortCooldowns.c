/* Compiled into test programs over the shared core that do not test the cool-downs: they load
 * the copy of the core with short cool-downs (50 ms after a failure, 20 ms after a touch; see
 * tests/CMakeLists.txt), which their run path names first. At start the program checks that the
 * core it runs over is that copy, so that a run path gone wrong fails at once instead of making
 * the tests wait out the full cool-downs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void veyrakey_check_short_cooldown_core(void) {
    const char* expected = VEYRAKEY_SHORT_COOLDOWN_CORE_DIR "/";
    const char* loaded = NULL;
    void* core = dlopen("libVeyraKeyManagerCore.so", RTLD_LAZY | RTLD_NOLOAD);
    struct link_map* map = NULL;
    if (core != NULL && dlinfo(core, RTLD_DI_LINKMAP, &map) == 0 && map != NULL) loaded = map->l_name;
    if (loaded == NULL || strncmp(loaded, expected, strlen(expected)) != 0) {
        fprintf(stderr, "this test program must run over the core in %s, not %s\n", expected,
                loaded != NULL ? loaded : "(none loaded)");
        abort();
    }
    dlclose(core);
}
