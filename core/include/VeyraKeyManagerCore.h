/* libVeyraKeyManagerCore: the C interface of the core library. */
#ifndef VEYRAKEY_MANAGER_CORE_H
#define VEYRAKEY_MANAGER_CORE_H

#include <stdint.h>

#if defined(VEYRAKEY_CORE_BUILDING)
#define VEYRAKEY_CORE_API __attribute__((visibility("default")))
#else
#define VEYRAKEY_CORE_API
#endif

/* File name of libfido2 inside the folder given to veyrakey_core_initialize. */
#define VEYRAKEY_FIDO2_LIBRARY_FILE_NAME "libfido2.so.1"

#ifdef __cplusplus
extern "C" {
#endif

/* The exported functions follow. */

#ifdef __cplusplus
}
#endif

#endif /* VEYRAKEY_MANAGER_CORE_H */
