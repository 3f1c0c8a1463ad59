/* libVeyraKeyManagerCore: the C interface of the core library.
 *
 * Conventions shared by every function below:
 * - Texts are NUL-terminated UTF-8. Ill-formed UTF-8 never fails: each ill-formed part is
 *   read as U+FFFD. The core reads each text once, during the call, and keeps nothing.
 * - PIN parameters (pin, newPin, currentPin) point to a writable scratch buffer that the
 *   caller may lose: once the core has read the PIN it overwrites every byte before the
 *   terminating NUL with 0, whatever the outcome. NULL means "no PIN" (not an empty PIN). A
 *   buffer is neither read nor wiped when an earlier argument of the same call was refused.
 *   While a call runs, the caller must neither read nor write the PIN buffers it passed.
 * - The twelve operation functions block until the operation has finished (there is no time
 *   limit and no way to cancel) and answer with a new JSON document (compact 7-bit ASCII)
 *   that the caller releases exactly once with veyrakey_core_free_string. A refused argument
 *   or an unexpected failure writes one line on standard error and still answers: a result
 *   document with "ErrorCode":"Unknown", or "[]" / "null" for the two device lists. Only
 *   when even that answer cannot be allocated does a function return NULL.
 * - Any thread may call any function, several at once. The first call of any function in
 *   the process sets the core up; a thread entering meanwhile waits for it.
 * - Device paths (the "path" parameters and the "Path" of device rows) on Linux: libfido2's
 *   path of the key, and for a hidraw node also the attachment behind it, as sysfs names the
 *   hid device (BUS:VENDOR:PRODUCT.INSTANCE, numbered anew at every plug-in), after an "@":
 *   "/dev/hidraw0@0003:5E2D:0C41.000A". Linux hands a freed node to the next key plugged in;
 *   a path with an attachment reaches only that attachment, and once it has left a call
 *   answers as for an unplugged key. A bare node ("/dev/hidraw0") means the key on the node
 *   when the call opens it; no Kestu verdict is kept under it, so each call judges the key
 *   then on the node. The device lists never report a bare node: a node that sysfs names no
 *   attachment for is between two keys and left out until the next listing, and so is a row
 *   whose USB ids are not the ones its attachment names.
 * - Device rows of both lists also carry what tells two keys of one model apart: "PortPath",
 *   the place of the USB device the key's hid device hangs under, as sysfs names its folder
 *   ("1-2.3": bus 1, port 2, then port 3 of the hub there), and "SerialNumber", that USB
 *   device's serial number. Each is "" when unknown (no USB device above the node, a path that
 *   is not a hidraw node) or, for the serial number, when the key has none.
 * - Failed results carry an "ErrorCode" read from the status code by its meaning: libfido2's
 *   transport failures (fido/err.h: -1 to -4) are "DeviceDisconnected", its internal failure
 *   (-9) "InternalError", its "not found" (-10) "NotFound"; a key's "invalid command" (1)
 *   "Unsupported". A key that is gone, before or during the call, answers "DeviceDisconnected"
 *   whatever libfido2 made of it. "TechnicalDetail" is the name libfido2's header gives the code
 *   (e.g. "FIDO_ERR_TX" for a key that is gone). A key that another program holds answers
 *   "Unknown" with "FIDO_ERR_CHANNEL_BUSY" as "TechnicalDetail" and a message of its own. A
 *   key that is still attached but whose call failed in the transport or in the key agreement
 *   (libfido2's -1 to -4 or -9: it serves another program's request on a channel of its own,
 *   or hangs) is not disconnected: "Unknown", with libfido2's name of the status as
 *   "TechnicalDetail" and a message that names another program first and unplugging last.
 */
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

/* Returns 42. Lets a caller check that the library is loaded and callable. */
VEYRAKEY_CORE_API int32_t veyrakey_core_ping(void);

/* Loads libfido2 (VEYRAKEY_FIDO2_LIBRARY_FILE_NAME) from the folder dir.
 * Returns 0 when libfido2 is loaded now or was loaded before; 1 when dir is NULL or empty
 * (nothing is touched), or when the file is missing, is not a regular file (or a link to one),
 * or cannot be loaded (the loader then writes one line on standard error). */
VEYRAKEY_CORE_API int32_t veyrakey_core_initialize(const char* dir);

/* Releases one answer of the functions below. NULL is ignored. Pass nothing else. */
VEYRAKEY_CORE_API void veyrakey_core_free_string(char* value);

/* Lists the attached keys, probing each. A key that cannot be probed now (another operation
 * keeps the session gate beyond one wait of at most 2 s for the whole listing, another program
 * holds the key or keeps it from answering), or whose capabilities could not be read once it
 * was opened, is listed from its row of an earlier listing, or else from what its attachment
 * tells (as the manifest lists it, with "ProbePending":true: its capabilities are not the key's,
 * and a later listing probes it). A Kestu candidate without a verdict -- never probed, or its
 * marker probe could not decide (the key was busy, it asks for a touch) -- is listed unchecked,
 * as the manifest lists it ("KestuPending":true and "ProbePending":true), and every later
 * listing probes it again until a probe decides: a Kestu key is then left out, any other key
 * listed as checked. Nothing of an unchecked key is to be used before
 * veyrakey_core_verify_touch, which checks it, has passed. A key known to be a Kestu key when
 * the listing answers is left out (also one that another call found to be one while this
 * listing ran), and so is a key that cannot be opened for another reason.
 * Answer: JSON array of device rows; "[]" after a failure. */
VEYRAKEY_CORE_API char* veyrakey_core_enumerate_devices(void);

/* Lists the attached keys without opening any: every row carries "ProbePending":true, and
 * Kestu candidates without a verdict "KestuPending":true. Answer: JSON array of device rows; "null"
 * after a failure. */
VEYRAKEY_CORE_API char* veyrakey_core_enumerate_manifest(void);

/* PIN retries left. Answer: BridgeResult document; "Retries" is set only on success.
 * path: required. A key without PIN support answers "Unsupported" with no cool-down; one that
 * speaks only U2F is asked nothing and answers this and every other PIN and passkey call so at
 * once. */
VEYRAKEY_CORE_API char* veyrakey_core_get_retry_count(const char* path);

/* Sets the first PIN of a key without one. Answer: BridgeResult document.
 * path: required; newPin: PIN buffer, wiped (NULL is taken as an empty PIN). */
VEYRAKEY_CORE_API char* veyrakey_core_set_pin(const char* path, char* newPin);

/* Changes the PIN. Answer: BridgeResult document.
 * path: required; currentPin, newPin: PIN buffers, wiped in this order (NULL is taken as
 * an empty PIN). */
VEYRAKEY_CORE_API char* veyrakey_core_change_pin(const char* path, char* currentPin, char* newPin);

/* Waits up to timeoutMs for a touch on the key. A Kestu candidate without a "not a Kestu key"
 * verdict is probed first (with a touch when it asks for one). Answer: BridgeResult document; a
 * Kestu key answers "Ok":false,"ErrorCode":"KestuKey","UserMessage":"". path: required. */
VEYRAKEY_CORE_API char* veyrakey_core_verify_touch(const char* path, int32_t timeoutMs);

/* Factory reset confirmed by two touches (up to 10 s each, 1 s apart). Answer: BridgeResult
 * document. path: required. A key that speaks only U2F has no factory reset: it is asked for no
 * touch and sent no reset, and the call answers at once "Unsupported" with
 * "0x01 (1) FIDO_ERR_INVALID_COMMAND" as "TechnicalDetail", with no cool-down. */
VEYRAKEY_CORE_API char* veyrakey_core_reset_double_touch(const char* path);

/* Credential counts and the relying parties holding resident credentials. Answer:
 * CredentialOverviewResult document. path: required; pin: PIN buffer or NULL, wiped. */
VEYRAKEY_CORE_API char* veyrakey_core_get_credential_overview(const char* path, char* pin);

/* Resident credentials of one relying party. Answer: CredentialsResult document.
 * path, rpId: required; pin: PIN buffer or NULL, wiped. */
VEYRAKEY_CORE_API char* veyrakey_core_get_credentials(const char* path, const char* rpId, char* pin);

/* Resident credentials of several relying parties, given joined by line feeds (empty pieces
 * are dropped, nothing is trimmed). Answer: CredentialsResult document.
 * path, rpIdsNewlineJoined: required; pin: PIN buffer or NULL, wiped. */
VEYRAKEY_CORE_API char* veyrakey_core_get_all_credentials(const char* path, const char* rpIdsNewlineJoined,
                                                          char* pin);

/* Changes a credential's user display name. Answer: BridgeResult document.
 * path, credentialIdHex, userIdHex, newDisplayName: required (ids as hexadecimal, two digits
 * per byte, either case); userName: optional; pin: PIN buffer or NULL, wiped. */
VEYRAKEY_CORE_API char* veyrakey_core_rename_credential(const char* path, const char* credentialIdHex,
                                                        const char* userIdHex, const char* userName,
                                                        const char* newDisplayName, char* pin);

/* Deletes a resident credential. Answer: BridgeResult document.
 * path, credentialIdHex: required (hexadecimal); pin: PIN buffer or NULL, wiped. */
VEYRAKEY_CORE_API char* veyrakey_core_delete_credential(const char* path, const char* credentialIdHex,
                                                        char* pin);

#ifdef __cplusplus
}
#endif

#endif /* VEYRAKEY_MANAGER_CORE_H */
