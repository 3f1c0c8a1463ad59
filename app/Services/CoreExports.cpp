/*
 * Fills the export table with the core library's own functions. The braces initialise the members
 * by position, so the order here must follow the order of the fields in CoreExports.
 */
#include "Services/CoreExports.h"

#include "VeyraKeyManagerCore.h"

CoreExports CoreExports::library() {
    return CoreExports{
        &veyrakey_core_initialize,         &veyrakey_core_free_string,
        &veyrakey_core_enumerate_devices,  &veyrakey_core_enumerate_manifest,
        &veyrakey_core_get_retry_count,    &veyrakey_core_set_pin,
        &veyrakey_core_change_pin,         &veyrakey_core_verify_touch,
        &veyrakey_core_reset_double_touch, &veyrakey_core_get_credential_overview,
        &veyrakey_core_get_credentials,    &veyrakey_core_get_all_credentials,
        &veyrakey_core_rename_credential,  &veyrakey_core_delete_credential,
    };
}
