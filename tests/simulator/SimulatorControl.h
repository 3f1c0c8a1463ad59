/*
 * Control interface of the simulated authenticator.
 *
 * The simulator is a shared library named libfido2.so.1 that exports the libfido2 functions the
 * core uses, working on in-memory keys instead of USB devices. Tests (C and C++) link it and drive
 * it through the vksim_ functions below: they plug keys in and out, press them, break calls on
 * purpose and read back what the core did.
 *
 * Both builds of the library (the full one and the one without fido_cbor_info_maxpinlen and
 * fido_assert_authdata_raw_ptr/_len) share one state when they are loaded into the same process:
 * the copy that is dlopen'ed later finds the state of the copy that the program links.
 *
 * Every function is thread-safe. Strings passed in are copied; nothing is kept by pointer.
 *
 * Behaviour worth knowing (modelled on libfido2 1.12 and CTAP 2.1 authenticators):
 *  - Status codes are libfido2's: FIDO_OK (0), FIDO_ERR_TX (-1), FIDO_ERR_RX (-2),
 *    FIDO_ERR_INVALID_ARGUMENT (-7), FIDO_ERR_INTERNAL (-9) from libfido2 itself, and the CTAP2
 *    status bytes the authenticator reports (0x2D cancelled, 0x2E no credentials, 0x30 not
 *    allowed, 0x31 PIN invalid, 0x32 PIN blocked, 0x33 PIN auth invalid, 0x34 PIN auth blocked,
 *    0x35 PIN not set, 0x36 PIN required, 0x37 PIN policy violation, ...).
 *  - A handle's I/O time-out (fido_dev_set_timeout, -1 = none, the default) bounds each blocking
 *    call: when it runs out while the key waits for a touch, the call returns FIDO_ERR_RX (-2),
 *    as libfido2 does when no reply arrives in time.
 *  - A key may also give up waiting for the user by itself after up_timeout_ms (0 = never, the
 *    default); the call then returns the key's up_timeout_status (default 0x2F,
 *    CTAP2_ERR_USER_ACTION_TIMEOUT).
 *  - Presses are latched: a press (vksim_touch, a scheduled press) that happens while no call waits
 *    for the user is kept until the next wait for user presence on that key consumes it. One press
 *    satisfies one wait. Unplugging a key drops latched and scheduled presses.
 *  - Waits for user presence: a touch request (fido_dev_get_touch_begin, then
 *    fido_dev_get_touch_status), fido_dev_reset, fido_dev_get_assert with user presence not set
 *    to false. fido_dev_cancel on the handle ends a pending one with 0x2D (a cancel while nothing
 *    is pending is ignored, as the CTAPHID cancel is). A touch status poll that sees no press
 *    within its milliseconds returns FIDO_OK with touched 0.
 *  - Unplug: the key leaves the manifest; calls on handles opened before return FIDO_ERR_TX
 *    (FIDO_ERR_RX when the key was already waiting), touch status polls return FIDO_OK with
 *    touched 0 at once (libfido2 ignores a failed read there). Replug powers the key up again:
 *    old handles stay dead, the three-wrong-PINs block (0x34) is lifted and the reset window opens.
 *  - PIN: libfido2 refuses a new PIN shorter than 4 or longer than 63 bytes with 0x37 before
 *    anything reaches the key (no retry is spent, whatever the current PIN); the key refuses one
 *    with fewer code points than its minimum with 0x37 after checking the current PIN. A wrong PIN gives 0x31
 *    and costs a retry; the third wrong PIN in a row since power-up gives 0x34 and every PIN
 *    call gives 0x34 until replug; the wrong PIN that uses the last retry, and every PIN call
 *    after it, gives 0x32. A right PIN restores the retries to 8. Setting a first PIN on a key
 *    that has one gives 0x30 (0x33 on a key without FIDO_2_1); changing it on a key without one
 *    gives 0x35. Credential management with a NULL PIN gives 0x36, except on a FIDO_2_1 key with
 *    built-in user verification (option "uv" true): libfido2 then asks the key for a token by
 *    UV, which waits for a press (the finger) like a wait for user presence.
 *    fido_dev_set_pin with a NULL new PIN gives FIDO_ERR_INVALID_ARGUMENT (libfido2 itself
 *    would crash).
 *  - fido_dev_open: FIDO_ERR_RX for a path with no key; FIDO_ERR_INTERNAL while another open
 *    handle holds the key (the device node is locked exclusively; libfido2 retries the lock for
 *    about 21 s before it gives up, the simulator answers at once). CTAP2 commands to a U2F-only
 *    key give FIDO_ERR_RX, except credential management (0x01) and setting or changing a PIN
 *    (FIDO_ERR_INTERNAL), as libfido2 answers them; a missing feature (clientPin, credential
 *    management) gives 0x01.
 *  - Capability flags (fido_dev_has_pin etc.) are read when the handle is opened, as libfido2
 *    does; a successful first PIN on the handle sets its has-PIN flag.
 *  - fido_dev_reset: 0x30 when the key was powered up (added or replugged) more than
 *    reset_window_ms ago (default 10000); otherwise it waits for a press and then clears the PIN,
 *    the retries block and all credentials.
 *  - fido_dev_get_assert: the key's resident credentials of the relying party (filtered by the
 *    allow list when one is given), in the order they were added; 0x2E when there are none,
 *    checked before waiting for a touch. With user presence false a key whose
 *    silent_assert_status is not 0 answers that status (e.g. 0x2B) instead.
 *  - Enumerating relying parties on a key without credentials gives 0x2E as CTAP 2.1 keys answer
 *    (empty_rp_list_status changes that, e.g. to FIDO_OK with zero entries); enumerating the
 *    credentials of a relying party without any gives 0x2E; deleting or updating an unknown
 *    credential gives 0x2E. A key without credential management answers 0x01 (invalid command).
 *  - Objects of the libfido2 API are counted while alive (see vksim_live_objects_of). Handles
 *    are checked: a call on a freed or unknown fido_dev_t returns FIDO_ERR_INVALID_ARGUMENT.
 *
 * Demo mode: with VEYRAKEY_SIMULATOR_DEMO=1 in the environment when the library is loaded (or at
 * fido_init), and no keys configured yet, two demo keys appear: one without a PIN, one with the
 * PIN from VEYRAKEY_SIMULATOR_DEMO_PIN (default "246810"); both touch themselves 1.5 s after
 * every wait for user presence starts.
 */
#ifndef VEYRAKEY_SIMULATOR_CONTROL_H
#define VEYRAKEY_SIMULATOR_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VKSIM_API __attribute__((visibility("default")))

/* Number of PIN retries of a fresh key and after a right PIN. */
#define VKSIM_MAX_PIN_RETRIES 8

/* Description of a key for vksim_add_key. Fill it with vksim_key_config_init first. */
typedef struct vksim_key_config {
    const char* path;         /* required, unique among present keys */
    const char* product;      /* NULL: the manifest gives no product string */
    const char* manufacturer; /* NULL: the manifest gives no manufacturer string */
    int vendor_id;            /* 0..0xFFFF (ids >= 0x8000 read as negative int16 in libfido2) */
    int product_id;           /* 0..0xFFFF */
    int is_fido2;             /* 0: a U2F-only key (no CTAP2, every capability false) */
    int is_winhello;          /* fido_dev_is_winhello */
    int fido_2_1;             /* versions "U2F_V2", "FIDO_2_0" and, when set, "FIDO_2_1" */
    int supports_pin;         /* option "clientPin" present */
    int supports_credman;     /* option "credMgmt" (FIDO_2_1) or "credentialMgmtPreview" */
    int has_uv_option;        /* option "uv" present ... */
    int uv_option_value;      /* ... with this value */
    int bio_enroll;           /* option "bioEnroll" present (value true) */
    uint64_t uv_modality;     /* fido_cbor_info_uv_modality */
    const char* pin;          /* NULL or "": no PIN set */
    int min_pin_length;       /* enforced minimum in code points; reported by FIDO_2_1 keys */
    int max_pin_length;       /* reported fido_cbor_info_maxpinlen (0: not reported) */
    int retries;              /* PIN retries left (0 = blocked) */
    int rk_capacity;          /* resident credential slots; remaining = capacity - stored */
    int report_rk_remaining;  /* 0: fido_cbor_info_rk_remaining gives -1 (not reported) */
    int silent_assert_status; /* status of an assertion with user presence false (0 = served) */
    int empty_rp_list_status; /* status of enumerating relying parties when there are none */
    int reset_window_ms;      /* how long after power-up a reset is allowed */
    int up_timeout_ms;        /* key-side user-presence time-out, 0 = none */
    int up_timeout_status;    /* status the key gives then */
    int auto_touch_ms;        /* >= 0: every wait for user presence is touched after this long */
    /* 1: the test has moved the core's sysfs root to a tree of its own that holds this node, so
     * the key may be named like a hidraw node ("/dev/hidraw0"); otherwise such names are refused. */
    int node_in_fake_sysfs;
} vksim_key_config;

/* A resident credential for vksim_add_credential. */
typedef struct vksim_credential {
    const char* rp_id;   /* required */
    const char* rp_name; /* NULL: the relying party has no name */
    const unsigned char* cred_id;
    size_t cred_id_len; /* required, > 0, unique on the key */
    const unsigned char* user_id;
    size_t user_id_len;       /* may be 0 */
    const char* user_name;    /* may be NULL */
    const char* display_name; /* may be NULL */
} vksim_credential;

/* A copy of a stored credential, for checks in tests. Texts are truncated to fit. */
typedef struct vksim_credential_view {
    char rp_id[256];
    char user_name[256];
    int has_user_name;
    char display_name[256];
    int has_display_name;
    unsigned char user_id[128];
    size_t user_id_len;
} vksim_credential_view;

/* --- keys --- */

/* Defaults: a present FIDO2 (2.1) key at path with product "Simulated Key", manufacturer
 * "Simulator", ids 0x1209/0x0001, clientPin, credential management, no PIN, minimum PIN length 4,
 * reported maximum 63, 8 retries, 25 slots (remaining reported), silent assertions served, empty
 * relying-party list 0x2E, reset window 10000 ms, no key-side UP time-out (status 0x2F when
 * set), no automatic touch (-1). */
VKSIM_API void vksim_key_config_init(vksim_key_config* config, const char* path);

/* Removes every key, credential, latched press, scheduled failure and the call log (including the
 * demo keys). Handles still open become dead (as after an unplug); live-object counts stay,
 * since those objects still exist. */
VKSIM_API void vksim_reset_all(void);

/* Adds a key, powered up now (its reset window opens). Returns 0, or -1 when the configuration is
 * invalid or a present key already has that path. Keys are listed in the order they were added.
 * A path that names a hidraw device node ("/dev/hidraw" and a digit, e.g. "/dev/hidraw0") is
 * invalid unless node_in_fake_sysfs is set: the core would read the identity and lock of the
 * machine's own node of that name. */
VKSIM_API int vksim_add_key(const vksim_key_config* config);

/* Unplugs a key: see the header comment. Returns 0, -1 when no present key has that path. */
VKSIM_API int vksim_unplug(const char* path);

/* Plugs an unplugged key back in at new_path (NULL: its old path), powered up now. Returns 0,
 * -1 when no unplugged key has that path or new_path is taken or names a hidraw node. */
VKSIM_API int vksim_replug(const char* path, const char* new_path);

/* 1 when a key is present (plugged in) at path, else 0. */
VKSIM_API int vksim_is_present(const char* path);

/* Number of present keys. */
VKSIM_API int vksim_key_count(void);

/* Sets a key's product/manufacturer strings (NULL: none) as the manifest shows them. */
VKSIM_API int vksim_set_strings(const char* path, const char* product, const char* manufacturer);

/* Makes assertions with user presence false answer status (0: served normally). */
VKSIM_API int vksim_set_silent_assert_status(const char* path, int status);

/* Closes the reset window of a key at once, as if it had been powered up long ago. */
VKSIM_API int vksim_expire_reset_window(const char* path);

/* Sets the key-side user-presence time-out (ms, 0 = none) and its status (0: 0x2F). */
VKSIM_API int vksim_set_up_timeout(const char* path, int ms, int status);

/* --- touch --- */

/* Presses the key now (latched until a wait consumes it). Returns 0, -1 for an unknown path. */
VKSIM_API int vksim_touch(const char* path);

/* Presses the key once, ms milliseconds from now. */
VKSIM_API int vksim_touch_after_ms(const char* path, int ms);

/* Every wait for user presence on this key is touched ms after it starts; ms < 0 turns it off. */
VKSIM_API int vksim_auto_touch(const char* path, int ms);

/* 1 while a call waits for user presence on the key (a touch request counts from
 * fido_dev_get_touch_begin until it is touched, cancelled or closed), else 0. */
VKSIM_API int vksim_is_waiting_for_touch(const char* path);

/* Blocks until a wait for user presence is pending on the key, at most timeout_ms. Returns 1 when
 * one is pending, 0 on time-out. Lets a test press exactly while the core waits. */
VKSIM_API int vksim_wait_for_touch_request(const char* path, int timeout_ms);

/* Number of waits for user presence started on the key so far. */
VKSIM_API int vksim_touch_request_count(const char* path);

/* --- PIN --- */

/* Sets (pin non-empty) or removes (NULL or "") the key's PIN directly; retries are untouched. */
VKSIM_API int vksim_set_pin(const char* path, const char* pin);

/* 1 when the key has a PIN and it equals pin, 0 when not, -1 for an unknown path. */
VKSIM_API int vksim_check_pin(const char* path, const char* pin);

/* 1 when the key has a PIN set, 0 when not, -1 for an unknown path. */
VKSIM_API int vksim_has_pin(const char* path);

/* PIN retries left, -1 for an unknown path. */
VKSIM_API int vksim_get_retries(const char* path);

/* Sets the retries left (0 blocks the PIN). */
VKSIM_API int vksim_set_retries(const char* path, int retries);

/* 1 while three wrong PINs in a row block PIN calls until replug, else 0; -1 unknown path. */
VKSIM_API int vksim_pin_auth_blocked(const char* path);

/* Sets the enforced (and reported) minimum PIN length. */
VKSIM_API int vksim_set_min_pin_length(const char* path, int length);

/* --- credentials --- */

/* Adds a resident credential. Returns 0, -1 for an unknown path, an invalid credential or a
 * credential id the key already holds. A relying party keeps the name it was first added with. */
VKSIM_API int vksim_add_credential(const char* path, const vksim_credential* credential);

/* Number of resident credentials on the key (all relying parties), -1 for an unknown path. */
VKSIM_API int vksim_credential_count(const char* path);

/* Copies the credential with that id into *view. Returns 1 when found, 0 when not, -1 for an
 * unknown path. */
VKSIM_API int vksim_get_credential(const char* path, const unsigned char* cred_id, size_t cred_id_len,
                                   vksim_credential_view* view);

/* --- injected failures --- */

/* The next call of the libfido2 function named function (optionally only on the key at path;
 * NULL: any) returns status instead of doing anything. Functions that return a pointer (the *_new
 * functions, fido_strerr, the text getters such as fido_credman_rp_id, fido_dev_info_ptr,
 * fido_credman_rk, the byte getters) return NULL instead; numeric getters return status converted
 * to their type; capability queries return status != 0; functions without a result only log.
 * count > 0 fails that many calls, count < 0 every call until vksim_clear_failures.
 * Returns 0, -1 for a NULL function or a count of 0. */
VKSIM_API int vksim_fail_calls(const char* function, const char* path, int status, int count);

/* Shorthand: the next call of function (on any key) returns status. */
VKSIM_API int vksim_fail_next(const char* function, int status);

/* Drops every pending injected failure. */
VKSIM_API void vksim_clear_failures(void);

/* --- call log and counters --- */

/* Number of calls of the libfido2 function since the last reset (any key). */
VKSIM_API int vksim_call_count(const char* function);

/* Number of calls of the function on the key at path (device calls only: fido_dev_* and the
 * credential-management calls that take a device). */
VKSIM_API int vksim_call_count_on(const char* path, const char* function);

/* Copies the call log, one line per call: the function name, then " " and the device path for
 * device calls, then " " and a few argument facts (e.g. "ms=200", "up=1", "pin=set", never a PIN
 * itself). Writes at most len - 1 bytes and a NUL; returns the full length the log needs (without
 * the NUL). The log keeps the last 65536 calls. */
VKSIM_API size_t vksim_call_log(char* buffer, size_t len);

/* Empties the call log and the call counts. */
VKSIM_API void vksim_clear_call_log(void);

/* Number of libfido2 objects alive (made by a *_new function and not freed yet). */
VKSIM_API int vksim_live_objects(void);

/* Alive objects of one kind: "dev", "dev_info", "cbor_info", "credman_metadata", "credman_rp",
 * "credman_rk", "cred" or "assert". -1 for another name. */
VKSIM_API int vksim_live_objects_of(const char* kind);

/* Number of device handles that are open (fido_dev_open succeeded, fido_dev_close not called yet;
 * a handle freed while open stays counted, since that leaks the device). */
VKSIM_API int vksim_open_devices(void);

#ifdef __cplusplus
}
#endif

#endif /* VEYRAKEY_SIMULATOR_CONTROL_H */
