/* Drives every exported function of the core from plain C over the simulated authenticator and
 * checks the answers byte for byte, the PIN-buffer contract and the standard-error lines. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../simulator/SimulatorControl.h"
#include "VeyraKeyManagerCore.h"

/* The simulated libfido2's own error texts, for the technical details of failed results. */
extern const char* fido_strerr(int code);

/* Counts failed checks across every test; main turns any nonzero count into exit status 1 and
   prints how many failed. */
static int failures = 0;

/* The do/while(0) wrapper lets CHECK stand as one statement after an unbraced if. A failure prints
   file, line and the condition's text, then keeps going, so one run reports every failed check
   instead of stopping at the first. */
#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stdout, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

/* Simulated keys under names that no hidraw node has, so the machine's own devices never
 * change how the core lists them. */
#define KEY_A "/dev/hidraw-sim-a"
#define KEY_B "/dev/hidraw-sim-b"
/* KEY_K becomes the key of the other product line in add_keys, holding the marker credential that
   the full device listing looks for. */
#define KEY_K "/dev/hidraw-sim-k"

/* Answers that mean success without a payload. */
#define OK_RESULT \
    "{\"Ok\":true,\"ErrorCode\":\"Ok\",\"UserMessage\":\"\",\"TechnicalDetail\":null,\"Retries\":null}"
/* The opening of a success answer without Retries and without a closing brace, so each test
   appends its own payload fields, such as Credentials or ExistingCount, after it. */
#define OK_HEADER "{\"Ok\":true,\"ErrorCode\":\"Ok\",\"UserMessage\":\"\",\"TechnicalDetail\":null,"

/* Compares an answer with the expected document and releases it. */
static void expect_document(int line, char* answer, const char* expected) {
    /* A NULL answer counts as one failure, and nothing is freed. */
    if (answer == NULL) {
        printf("line %d: answer is NULL\n", line);
        ++failures;
        return;
    }
    /* Byte-for-byte comparison: any difference in field order, spacing or escaping fails the
       check. */
    if (strcmp(answer, expected) != 0) {
        printf("line %d: document differs\n  got:      %s\n  expected: %s\n", line, answer, expected);
        ++failures;
    }
    for (const char* p = answer; *p; ++p) {
        if ((unsigned char)*p > 0x7F) {
            printf("line %d: byte above 0x7F in %s\n", line, answer);
            ++failures;
            break;
        }
    }
    /* The answer is released on every path except NULL, so callers pass the export's result
       straight in and must not free it themselves. */
    veyrakey_core_free_string(answer);
}
/* Passes the caller's __LINE__, so a failure message points at the test line rather than at
   expect_document. */
#define EXPECT_DOCUMENT(answer, expected) expect_document(__LINE__, (answer), (expected))

/* The expected document with printf-style parts (technical details from fido_strerr). */
static const char* format(const char* pattern, ...) {
    /* Four static buffers are used in turn, so up to four formatted strings can be alive at once.
       vsnprintf cuts anything longer than 4095 characters. */
    static char buffers[4][4096];
    static int next = 0;
    /* Calls 0 to 3 take buffers 0 to 3, and call 4 reuses buffer 0. A result must therefore be
       used before four more format calls overwrite it. */
    char* buffer = buffers[next++ % 4];
    va_list args;
    va_start(args, pattern);
    vsnprintf(buffer, sizeof buffers[0], pattern, args);
    va_end(args);
    return buffer;
}

/* Answers that begin with a prefix (for documents whose tail is not fixed). */
static void expect_prefix(int line, char* answer, const char* prefix) {
    /* NULL counts as a mismatch. strncmp only covers the prefix's length, so whatever follows the
       prefix is ignored. */
    if (answer == NULL || strncmp(answer, prefix, strlen(prefix)) != 0) {
        printf("line %d: answer %s does not begin with %s\n", line, answer ? answer : "(NULL)", prefix);
        ++failures;
    }
    /* Also called with NULL, which veyrakey_core_free_string must accept, as
       test_before_initialize checks. */
    veyrakey_core_free_string(answer);
}
#define EXPECT_PREFIX(answer, prefix) expect_prefix(__LINE__, (answer), (prefix))

/* --- standard error capture --- */

static int savedStderr = -1;
/* The temporary file receives standard error while a capture runs, and savedStderr holds the
   original descriptor. Each capture_stderr must be followed by exactly one captured_stderr; a
   second capture in between would overwrite savedStderr and lose the real stderr. */
static FILE* captured = NULL;

static void capture_stderr(void) {
    /* Flushing first sends text already buffered to the real stderr, so it does not land in the
       capture. */
    fflush(stderr);
    captured = tmpfile();
    savedStderr = dup(STDERR_FILENO);
    /* Redirecting descriptor 2 itself, not just the FILE, catches writes from any code in the
       process, including the core's own lines. */
    dup2(fileno(captured), STDERR_FILENO);
}

/* Ends the capture and returns what was written (static buffer). */
static const char* captured_stderr(void) {
    /* Static, so the returned text stays valid only until the next captured_stderr call. Output
       beyond 8191 bytes is cut off. */
    static char text[8192];
    /* Flushing before restoring descriptor 2 makes sure text still buffered in stderr reaches the
       file and not the terminal. */
    fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    /* The writes left the file position at the end, so rewind moves it back to read from the
       start. */
    rewind(captured);
    size_t length = fread(text, 1, sizeof text - 1, captured);
    text[length] = '\0';
    /* Closing the tmpfile also removes it. */
    fclose(captured);
    return text;
}

/* --- PIN buffers --- */

/* A PIN buffer with a marker after its NUL, so that writes past the PIN show up. */
typedef struct {
    /* Holds the PIN and its NUL, then 'Z' bytes. The PIN may have at most 30 characters so that at
       least one marker byte follows the NUL. */
    char bytes[32];
    /* PIN length without the NUL; the marker sits at index length + 1. */
    size_t length;
} pin_buffer;

/* Fills the buffer with 'Z' first and then copies the PIN with its NUL. For "1234" the bytes are
   '1','2','3','4','\0','Z','Z',… */
static pin_buffer pin_of(const char* pin) {
    pin_buffer buffer;
    /* Fills the buffer with 'Z' first, then copies the PIN with its NUL. */
    memset(buffer.bytes, 'Z', sizeof buffer.bytes);
    buffer.length = strlen(pin);
    memcpy(buffer.bytes, pin, buffer.length + 1);
    return buffer;
}

/* Wiped means bytes 0 through length are all zero and the marker is still 'Z': the core cleared
   exactly the PIN and its terminator and wrote nothing past them. For "1234", bytes 0–4 must be
   zero and byte 5 must be 'Z'. */
static int is_wiped(const pin_buffer* buffer) {
    for (size_t i = 0; i <= buffer->length; ++i) {
        if (buffer->bytes[i] != '\0') return 0;
    }
    return buffer->bytes[buffer->length + 1] == 'Z';
}

/* Untouched means the buffer still holds the same PIN and the marker after it is intact, as
   expected when a call refuses its arguments before reading the PIN. */
static int is_untouched(const pin_buffer* buffer, const char* pin) {
    return strcmp(buffer->bytes, pin) == 0 && buffer->bytes[buffer->length + 1] == 'Z';
}

/* --- keys --- */

static void add_keys(void) {
    /* One config is reused for all three keys; vksim_key_config_init resets it each time, so
       settings do not carry over. */
    vksim_key_config config;

    vksim_key_config_init(&config, KEY_A);
    /* A product name with é, quotes, angle brackets, ampersand, apostrophe, plus, backtick and
       slash exercises the escaping checked by ROW_A_HEAD. */
    config.product = "Cl\xC3\xA9 \"A\" <1> & 'b' + `c` /d";
    config.manufacturer = "Maker\tCo\x7F";
    /* Both ids exceed the signed 16-bit range, and the rows expect -32768 and -1, so the core
       reports vendor and product ids as signed 16-bit values. */
    config.vendor_id = 0x8000;
    config.product_id = 0xFFFF;
    CHECK(vksim_add_key(&config) == 0);

    vksim_key_config_init(&config, KEY_B);
    /* Only KEY_B gets a PIN, so the credential tests run against it, and KEY_A starts without one
       for the set-PIN test. */
    config.pin = "1234";
    CHECK(vksim_add_key(&config) == 0);

    static const unsigned char id1[] = {0x0A, 0xFF, 0x10}, user1[] = {0x01, 0x02};
    static const unsigned char id2[] = {0xC0, 0xDE}, user2[] = {0xAB};
    static const unsigned char id3[] = {0x33};
    /* Two credentials under example.com and one under login.test that has no relying-party name,
       no user id and no user names. These become CREDENTIAL_1 to CREDENTIAL_3 and the overview's
       ExistingCount of 3. */
    const vksim_credential credentials[] = {
        {"example.com", "Example", id1, sizeof id1, user1, sizeof user1, "alice@example.com", "Alice"},
        {"example.com", "Example", id2, sizeof id2, user2, sizeof user2, "bob", NULL},
        {"login.test", NULL, id3, sizeof id3, NULL, 0, NULL, NULL},
    };
    /* Element count of the array. */
    for (size_t i = 0; i < sizeof credentials / sizeof credentials[0]; ++i) {
        CHECK(vksim_add_credential(KEY_B, &credentials[i]) == 0);
    }

    /* A key of the other product line: it holds the marker credential. */
    vksim_key_config_init(&config, KEY_K);
    config.product = "Corvalith Kestu";
    config.manufacturer = "Corvalith";
    config.vendor_id = 0x7FFF;
    config.product_id = 1;
    CHECK(vksim_add_key(&config) == 0);
    static unsigned char markerId[] = {0x4B, 0x45};
    static unsigned char markerUser[32];
    memset(markerUser, 0x5A, sizeof markerUser);
    /* When the full listing probes KEY_K, it finds this credential and from then on leaves the key
       out of both lists. */
    const vksim_credential marker = {"kestu-marker.corvalith.com",
                                     NULL,
                                     markerId,
                                     sizeof markerId,
                                     markerUser,
                                     sizeof markerUser,
                                     "marker",
                                     NULL};
    CHECK(vksim_add_credential(KEY_K, &marker) == 0);
}

/* --- the checks --- */

static void test_before_initialize(void) {
    /* The first export called in the process, so ping must answer before anything is initialised. */
    CHECK(veyrakey_core_ping() == 42); /* the very first call of the process */
    CHECK(veyrakey_core_ping() == 42);
    /* Freeing NULL must be accepted without effect. */
    veyrakey_core_free_string(NULL);

    /* This program is linked with the simulated libfido2.so.1: before any folder was given, the
       default library search finds it, and the manifest (which opens nothing) lists its keys. */
    capture_stderr();
    char* manifest = veyrakey_core_enumerate_manifest();
    CHECK(manifest != NULL && strstr(manifest, "{\"Path\":\"/dev/hidraw-sim-b\",") != NULL);
    veyrakey_core_free_string(manifest);
    /* A successful manifest writes nothing to stderr. */
    CHECK(strcmp(captured_stderr(), "") == 0);

    /* A NULL or empty folder is refused with 1 and loads nothing. */
    CHECK(veyrakey_core_initialize(NULL) == 1);
    CHECK(veyrakey_core_initialize("") == 1);
    CHECK(veyrakey_core_initialize(VEYRAKEY_SIM_DIR) == 0);
    /* A second initialisation with the same folder still returns 0. */
    CHECK(veyrakey_core_initialize(VEYRAKEY_SIM_DIR) == 0);
    /* Once a library is loaded, later folders are ignored, even one that does not exist, and the
       call still returns 0. */
    CHECK(veyrakey_core_initialize("/nonexistent-folder") == 0); /* already loaded: nothing happens */
}

/* What a manifest row reports without opening a key: SupportsCredman and HasPin are false here,
   while the full listing reports credman support and KEY_B's PIN. */
#define MANIFEST_CAPABILITIES                                                                       \
    "\"IsFido2\":true,\"SupportsCredman\":false,\"SupportsPin\":true,\"SupportsBiometrics\":false," \
    "\"HasPin\":false,"                                                                             \
    "\"MaxPinLength\":63,\"MinPinLength\":4,"
/* A manifest row is what the attachment tells: the key itself is not probed. */
#define MANIFEST_PROBE "\"ProbePending\":true," NO_USB_DEVICE
/* The simulated keys are no hidraw nodes: no USB device tells their port or serial number. */
#define NO_USB_DEVICE "\"PortPath\":\"\",\"SerialNumber\":\"\""
#define ROW_A_HEAD                                                                                         \
    "{\"Path\":\"/dev/hidraw-sim-a\",\"DisplayName\":\"Cl\\u00E9 \\u0022A\\u0022 \\u003C1\\u003E \\u0026 " \
    "\\u0027b\\u0027 "                                                                                     \
    "\\u002B \\u0060c\\u0060 /d\",\"ProductName\":\"Cl\\u00E9 \\u0022A\\u0022 \\u003C1\\u003E \\u0026 "    \
    "\\u0027b\\u0027 \\u002B \\u0060c\\u0060 "                                                             \
    "/d\",\"Manufacturer\":\"Maker\\tCo\\u007F\",\"VendorId\":-32768,"                                     \
    "\"ProductId\":-1,"
/* KEY_B keeps the names and ids that vksim_key_config_init sets. */
#define ROW_B_HEAD                                                                                         \
    "{\"Path\":\"/dev/hidraw-sim-b\",\"DisplayName\":\"Simulated Key\",\"ProductName\":\"Simulated Key\"," \
    "\"Manufacturer\":\"Simulator\",\"VendorId\":4617,\"ProductId\":1,"
#define ROW_K_HEAD                                                                                     \
    "{\"Path\":\"/dev/hidraw-sim-k\",\"DisplayName\":\"Corvalith Kestu\",\"ProductName\":\"Corvalith " \
    "Kestu\","                                                                                         \
    "\"Manufacturer\":\"Corvalith\",\"VendorId\":32767,\"ProductId\":1,"

/* The order of calls matters. The first manifest still lists KEY_K with KestuPending set, because
   nothing has probed it yet. After enumerate_devices has probed it, the manifest omits it too. */
static void test_device_lists(void) {
    /* The manifest opens nothing: default capabilities, the unprobed candidate flagged. */
    EXPECT_DOCUMENT(veyrakey_core_enumerate_manifest(),
                    "[" ROW_A_HEAD MANIFEST_CAPABILITIES "\"KestuPending\":false," MANIFEST_PROBE
                    "}," ROW_B_HEAD MANIFEST_CAPABILITIES "\"KestuPending\":false," MANIFEST_PROBE
                    "}," ROW_K_HEAD MANIFEST_CAPABILITIES "\"KestuPending\":true," MANIFEST_PROBE "}]");
    /* The manifest left no device open. */
    CHECK(vksim_open_devices() == 0);

    /* The full listing opens every key, probes the candidate and hides it. */
    EXPECT_DOCUMENT(
        veyrakey_core_enumerate_devices(),
        "[" ROW_A_HEAD
        "\"IsFido2\":true,\"SupportsCredman\":true,\"SupportsPin\":true,\"SupportsBiometrics\":false,"
        "\"HasPin\":false,\"MaxPinLength\":63,\"MinPinLength\":4,\"KestuPending\":false,"
        "\"ProbePending\":false," NO_USB_DEVICE "}," ROW_B_HEAD
        "\"IsFido2\":true,\"SupportsCredman\":true,\"SupportsPin\":true,\"SupportsBiometrics\":false,"
        "\"HasPin\":true,\"MaxPinLength\":63,\"MinPinLength\":4,\"KestuPending\":false,"
        "\"ProbePending\":false," NO_USB_DEVICE "}]");

    /* Now known, the Kestu key is left out of the manifest as well. */
    EXPECT_DOCUMENT(veyrakey_core_enumerate_manifest(),
                    "[" ROW_A_HEAD MANIFEST_CAPABILITIES "\"KestuPending\":false," MANIFEST_PROBE
                    "}," ROW_B_HEAD MANIFEST_CAPABILITIES "\"KestuPending\":false," MANIFEST_PROBE "}]");
}

#define NULL_PARAMETER(name) "Value cannot be null. (Parameter \\u0027" name "\\u0027)"
/* A refused argument gives Ok false, ErrorCode Unknown, the exception message as UserMessage, and
   the exception's type name followed by the message as TechnicalDetail. Each export then closes
   with its own payload fields set to null. */
#define FALLBACK_HEADER(name) \
    "{\"Ok\":false,\"ErrorCode\":\"Unknown\",\"UserMessage\":\"" NULL_PARAMETER(name)        \
    "\",\"TechnicalDetail\":\"VeyraKeyManager::Exports::ArgumentNullError: " NULL_PARAMETER(name) "\","
#define BRIDGE_FALLBACK(name) FALLBACK_HEADER(name) "\"Retries\":null}"
#define OVERVIEW_FALLBACK(name) \
    FALLBACK_HEADER(name) "\"ExistingCount\":null,\"RemainingSlots\":null,\"RelyingParties\":null}"
#define CREDENTIALS_FALLBACK(name) FALLBACK_HEADER(name) "\"Credentials\":null}"

/* Every refused call returns its fallback and writes one stderr line naming the export. PIN
   buffers passed alongside must come back untouched. */
static void test_refused_arguments(void) {
    pin_buffer pin = pin_of("1234");
    pin_buffer second = pin_of("5678");

    capture_stderr();
    EXPECT_DOCUMENT(veyrakey_core_get_retry_count(NULL), BRIDGE_FALLBACK("path"));
    /* Checked right away: the static capture text is overwritten by the next captured_stderr call. */
    const char* line = captured_stderr();
    CHECK(strcmp(line,
                 "[VeyraKeyManagerCore] GetRetryCount failed: VeyraKeyManager::Exports::ArgumentNullError: "
                 "Value cannot be null. (Parameter 'path')\n") == 0);

    capture_stderr();
    EXPECT_DOCUMENT(veyrakey_core_set_pin(NULL, pin.bytes), BRIDGE_FALLBACK("path"));
    EXPECT_DOCUMENT(veyrakey_core_change_pin(NULL, pin.bytes, second.bytes), BRIDGE_FALLBACK("path"));
    EXPECT_DOCUMENT(veyrakey_core_verify_touch(NULL, 1000), BRIDGE_FALLBACK("path"));
    EXPECT_DOCUMENT(veyrakey_core_reset_double_touch(NULL), BRIDGE_FALLBACK("path"));
    EXPECT_DOCUMENT(veyrakey_core_get_credential_overview(NULL, pin.bytes), OVERVIEW_FALLBACK("path"));
    EXPECT_DOCUMENT(veyrakey_core_get_credentials(NULL, "example.com", pin.bytes),
                    CREDENTIALS_FALLBACK("path"));
    /* The parameter name in the message follows which argument is NULL: rpId here,
       rpIdsNewlineJoined for get_all_credentials. */
    EXPECT_DOCUMENT(veyrakey_core_get_credentials(KEY_B, NULL, pin.bytes), CREDENTIALS_FALLBACK("rpId"));
    EXPECT_DOCUMENT(veyrakey_core_get_all_credentials(NULL, "example.com", pin.bytes),
                    CREDENTIALS_FALLBACK("path"));
    EXPECT_DOCUMENT(veyrakey_core_get_all_credentials(KEY_B, NULL, pin.bytes),
                    CREDENTIALS_FALLBACK("rpIdsNewlineJoined"));
    EXPECT_DOCUMENT(veyrakey_core_rename_credential(NULL, "C0DE", "AB", "bob", "Bob", pin.bytes),
                    BRIDGE_FALLBACK("path"));
    EXPECT_DOCUMENT(veyrakey_core_rename_credential(KEY_B, NULL, "AB", "bob", "Bob", pin.bytes),
                    BRIDGE_FALLBACK("credentialIdHex"));
    EXPECT_DOCUMENT(veyrakey_core_rename_credential(KEY_B, "C0DE", NULL, "bob", "Bob", pin.bytes),
                    BRIDGE_FALLBACK("userIdHex"));
    EXPECT_DOCUMENT(veyrakey_core_rename_credential(KEY_B, "C0DE", "AB", "bob", NULL, pin.bytes),
                    BRIDGE_FALLBACK("newDisplayName"));
    EXPECT_DOCUMENT(veyrakey_core_delete_credential(NULL, "C0DE", pin.bytes), BRIDGE_FALLBACK("path"));
    EXPECT_DOCUMENT(veyrakey_core_delete_credential(KEY_B, NULL, pin.bytes),
                    BRIDGE_FALLBACK("credentialIdHex"));

    /* Malformed credential ids: refused before the PIN is read. */
#define HEX_FALLBACK(message)                                            \
    "{\"Ok\":false,\"ErrorCode\":\"Unknown\",\"UserMessage\":\"" message \
    "\",\"TechnicalDetail\":\"VeyraKeyManager::Exports::HexFormatError: " message "\",\"Retries\":null}"
/* ODD covers "C0D" and "A", with three and one digits. NON_HEX covers "0xC0DE" with its 'x' and
   "C0 E" with its space. */
#define ODD "The input is not a valid hex string as its length is not a multiple of 2."
#define NON_HEX "The input is not a valid hex string as it contains a non-hex character."
    EXPECT_DOCUMENT(veyrakey_core_rename_credential(KEY_B, "C0D", "AB", "bob", "Bob", pin.bytes),
                    HEX_FALLBACK(ODD));
    EXPECT_DOCUMENT(veyrakey_core_rename_credential(KEY_B, "C0DE", "A", "bob", "Bob", pin.bytes),
                    HEX_FALLBACK(ODD));
    EXPECT_DOCUMENT(veyrakey_core_delete_credential(KEY_B, "0xC0DE", pin.bytes), HEX_FALLBACK(NON_HEX));
    EXPECT_DOCUMENT(veyrakey_core_delete_credential(KEY_B, "C0 E", pin.bytes), HEX_FALLBACK(NON_HEX));
    /* Nineteen lines are expected in call order: SetPin first, then the eighteen names below. */
    const char* lines = captured_stderr();
    /* Comparing the result with lines itself makes sure the SetPin line starts at the very
       beginning of the capture. */
    CHECK(strstr(lines, "[VeyraKeyManagerCore] SetPin failed: ") == lines);
    const char* expectedPrefixes[] = {
        "ChangePin",        "VerifyTouch",      "ResetDoubleTouch",  "GetCredentialOverview",
        "GetCredentials",   "GetCredentials",   "GetAllCredentials", "GetAllCredentials",
        "RenameCredential", "RenameCredential", "RenameCredential",  "RenameCredential",
        "DeleteCredential", "DeleteCredential", "RenameCredential",  "RenameCredential",
        "DeleteCredential", "DeleteCredential"};
    /* Each later line is checked by comparing the text just after each line feed with
       "\n[VeyraKeyManagerCore] <name> failed: ". */
    const char* cursor = strchr(lines, '\n');
    for (size_t i = 0; i < sizeof expectedPrefixes / sizeof expectedPrefixes[0] && cursor; ++i) {
        /* format's rotating buffers make expected valid for this iteration, which is all the
           comparison needs. */
        const char* expected = format("\n[VeyraKeyManagerCore] %s failed: ", expectedPrefixes[i]);
        CHECK(strncmp(cursor, expected, strlen(expected)) == 0);
        cursor = strchr(cursor + 1, '\n');
    }

    /* Neither PIN was read or wiped by any refused call. */
    CHECK(is_untouched(&pin, "1234"));
    CHECK(is_untouched(&second, "5678"));
    /* No refused call left a device open. */
    CHECK(vksim_open_devices() == 0);
}

/* KEY_A starts without a PIN: first an empty PIN is refused, then a PIN is set, a wrong change
   attempt fails, and a correct change succeeds. The final PIN is later cleared by the factory
   reset. */
static void test_pin(void) {
    EXPECT_DOCUMENT(
        veyrakey_core_get_retry_count(KEY_B),
        "{\"Ok\":true,\"ErrorCode\":\"Ok\",\"UserMessage\":\"\",\"TechnicalDetail\":null,\"Retries\":8}");

    /* A NULL new PIN reaches the key as an empty PIN, which it refuses. */
    EXPECT_DOCUMENT(
        veyrakey_core_set_pin(KEY_A, NULL),
        format("{\"Ok\":false,\"ErrorCode\":\"PinPolicyViolation\",\"UserMessage\":\"\\u65B0 PIN "
               "\\u4E0D\\u7B26\\u5408\\u88DD\\u7F6E\\u7684\\u8907\\u96DC\\u5EA6\\u8981\\u6C42\\uFF08"
               "\\u9577\\u5EA6\\u6216\\u5B57\\u5143\\u9650\\u5236\\uFF09\\u3002\",\"TechnicalDetail\":"
               "\"%s\",\"Retries\":null}",
               fido_strerr(0x37)));
    /* The empty PIN really reached the key: exactly one fido_dev_set_pin call on KEY_A. */
    CHECK(vksim_call_count_on(KEY_A, "fido_dev_set_pin") == 1);

    pin_buffer first = pin_of("246810");
    EXPECT_DOCUMENT(veyrakey_core_set_pin(KEY_A, first.bytes), OK_RESULT);
    /* After success the PIN bytes and their NUL are zero and the marker is intact. */
    CHECK(is_wiped(&first));
    CHECK(vksim_check_pin(KEY_A, "246810") == 1);

    /* A wrong current PIN: both buffers are wiped all the same. */
    pin_buffer wrong = pin_of("000000");
    pin_buffer next = pin_of("135790");
    EXPECT_DOCUMENT(
        veyrakey_core_change_pin(KEY_A, wrong.bytes, next.bytes),
        format("{\"Ok\":false,\"ErrorCode\":\"PinInvalid\",\"UserMessage\":\"PIN "
               "\\u8F38\\u5165\\u4E0D\\u6B63\\u78BA\",\"TechnicalDetail\":\"%s\",\"Retries\":null}",
               fido_strerr(0x31)));
    CHECK(is_wiped(&wrong));
    CHECK(is_wiped(&next));
    /* The failed change left the key's PIN as it was. */
    CHECK(vksim_check_pin(KEY_A, "246810") == 1);

    pin_buffer current = pin_of("246810");
    /* next was wiped by the failed call, so it gets a fresh copy. */
    next = pin_of("135790");
    EXPECT_DOCUMENT(veyrakey_core_change_pin(KEY_A, current.bytes, next.bytes), OK_RESULT);
    CHECK(is_wiped(&current));
    CHECK(is_wiped(&next));
    CHECK(vksim_check_pin(KEY_A, "135790") == 1);
}

/* Holds a %s for the fido_strerr text, so it is always passed through format. */
#define PIN_REQUIRED_HEADER                                                                              \
    "{\"Ok\":false,\"ErrorCode\":\"PinRequired\",\"UserMessage\":\"\\u6B64\\u64CD\\u4F5C\\u9700\\u8981 " \
    "PIN\\uFF0C\\u8ACB\\u5148\\u8F38\\u5165 PIN\\u3002\",\"TechnicalDetail\":\"%s\","

static void test_credentials(void) {
    /* A key with a PIN refuses a missing or empty one before asking the key anything. */
    EXPECT_DOCUMENT(
        veyrakey_core_get_credential_overview(KEY_B, NULL),
        format(PIN_REQUIRED_HEADER "\"ExistingCount\":null,\"RemainingSlots\":null,\"RelyingParties\":null}",
               fido_strerr(0x36)));
    pin_buffer empty = pin_of("");
    EXPECT_DOCUMENT(veyrakey_core_get_credentials(KEY_B, "example.com", empty.bytes),
                    format(PIN_REQUIRED_HEADER "\"Credentials\":null}", fido_strerr(0x36)));
    /* A PIN refused as missing is not wiped; the empty buffer keeps its NUL and marker. */
    CHECK(is_untouched(&empty, ""));

    pin_buffer pin = pin_of("1234");
    /* Display joins Name and Id as "Name (Id)" and falls back to the Id alone when Name is null. */
    EXPECT_DOCUMENT(veyrakey_core_get_credential_overview(KEY_B, pin.bytes), OK_HEADER
                    "\"ExistingCount\":3,\"RemainingSlots\":22,\"RelyingParties\":[{\"Id\":\"example.com\","
                    "\"Name\":\"Example\",\"Display\":\"Example (example.com)\"},{\"Id\":\"login.test\","
                    "\"Name\":null,\"Display\":\"login.test\"}]}");
    CHECK(is_wiped(&pin));

/* Ids are written as uppercase hex. A missing user id becomes "", and missing names become null. */
#define CREDENTIAL_1                                                                                \
    "{\"CredentialIdHex\":\"0AFF10\",\"UserIdHex\":\"0102\",\"RpId\":\"example.com\",\"UserName\":" \
    "\"alice@example.com\",\"DisplayName\":\"Alice\"}"
#define CREDENTIAL_2                                                                                    \
    "{\"CredentialIdHex\":\"C0DE\",\"UserIdHex\":\"AB\",\"RpId\":\"example.com\",\"UserName\":\"bob\"," \
    "\"DisplayName\":null}"
#define CREDENTIAL_3                                                                            \
    "{\"CredentialIdHex\":\"33\",\"UserIdHex\":\"\",\"RpId\":\"login.test\",\"UserName\":null," \
    "\"DisplayName\":null}"
    pin = pin_of("1234");
    EXPECT_DOCUMENT(veyrakey_core_get_credentials(KEY_B, "example.com", pin.bytes),
                    OK_HEADER "\"Credentials\":[" CREDENTIAL_1 "," CREDENTIAL_2 "]}");
    CHECK(is_wiped(&pin));

    /* Identifiers split at line feeds; empty pieces dropped, duplicates kept. */
    pin = pin_of("1234");
    /* The text splits into example.com, "", login.test, login.test and "". Dropping the empty
       pieces leaves three ids: two credentials for example.com, then CREDENTIAL_3 once for each
       login.test. */
    EXPECT_DOCUMENT(
        veyrakey_core_get_all_credentials(KEY_B, "example.com\n\nlogin.test\nlogin.test\n", pin.bytes),
        OK_HEADER "\"Credentials\":[" CREDENTIAL_1 "," CREDENTIAL_2 "," CREDENTIAL_3 "," CREDENTIAL_3 "]}");
    CHECK(is_wiped(&pin));
    pin = pin_of("1234");
    /* An empty list gives Ok true with an empty array, not an error. */
    EXPECT_DOCUMENT(veyrakey_core_get_all_credentials(KEY_B, "", pin.bytes), OK_HEADER "\"Credentials\":[]}");
    /* Nothing is trimmed: "login.test\r" is a relying party without credentials. */
    pin = pin_of("1234");
    /* The pieces are "login.test\r" and "example.com". The first has no credentials, and the whole
       call answers NoCredentials, even though example.com has some. */
    EXPECT_PREFIX(veyrakey_core_get_all_credentials(KEY_B, "login.test\r\nexample.com", pin.bytes),
                  "{\"Ok\":false,\"ErrorCode\":\"NoCredentials\",");
    CHECK(is_wiped(&pin));

    /* Rename: hexadecimal in either case; the new name comes back escaped. */
    struct {
        const char* name;
        const char* written;
    } names[] = {
        {"\"\\<&'+`/>", "\\u0022\\\\\\u003C\\u0026\\u0027\\u002B\\u0060/\\u003E"},
        {"tab\there\x0B\x7F", "tab\\there\\u000B\\u007F"},
        {"line 1\r\nline 2", "line 1\\r\\nline 2"},
        {"\xF0\x9F\x98\x80 PIN \xE8\xBC\xB8\xE5\x85\xA5", "\\uD83D\\uDE00 PIN \\u8F38\\u5165"},
        {"bad \xFF\xC3 end", "bad \\uFFFD\\uFFFD end"},
    };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        pin = pin_of("1234");
        EXPECT_DOCUMENT(veyrakey_core_rename_credential(KEY_B, i % 2 ? "c0de" : "C0DE", i % 2 ? "ab" : "AB",
                                                        "bob", names[i].name, pin.bytes),
                        OK_RESULT);
        CHECK(is_wiped(&pin));
        pin = pin_of("1234");
        /* The read-back shows the new name escaped, and CREDENTIAL_1 is unchanged. The written
           forms contain no '%', so passing them through %s is exact. */
        EXPECT_DOCUMENT(
            veyrakey_core_get_credentials(KEY_B, "example.com", pin.bytes),
            format(OK_HEADER "\"Credentials\":[" CREDENTIAL_1
                             ",{\"CredentialIdHex\":\"C0DE\",\"UserIdHex\":\"AB\",\"RpId\":\"example.com\","
                             "\"UserName\":\"bob\",\"DisplayName\":\"%s\"}]}",
                   names[i].written));
    }

    pin = pin_of("1234");
    /* Deleting "33" removes CREDENTIAL_3, leaving the two example.com credentials. */
    EXPECT_DOCUMENT(veyrakey_core_delete_credential(KEY_B, "33", pin.bytes), OK_RESULT);
    CHECK(is_wiped(&pin));
    CHECK(vksim_credential_count(KEY_B) == 2);
}

static void test_touch_and_reset(void) {
    /* An automatic touch after 50 ms falls well inside the 5000 ms wait. */
    CHECK(vksim_auto_touch(KEY_A, 50) == 0);
    EXPECT_DOCUMENT(veyrakey_core_verify_touch(KEY_A, 5000), OK_RESULT);

    /* With automatic touch set to -1, no touch arrives and the 300 ms wait ends in ActionTimeout. */
    CHECK(vksim_auto_touch(KEY_A, -1) == 0);
    EXPECT_DOCUMENT(
        veyrakey_core_verify_touch(KEY_A, 300),
        format("{\"Ok\":false,\"ErrorCode\":\"ActionTimeout\",\"UserMessage\":\"\\u89F8\\u78B0\\u78BA"
               "\\u8A8D\\u5DF2\\u903E\\u6642\\u3002\\n\\u8ACB\\u65BC 10 \\u79D2\\u5167\\u91CD\\u8A66\\u4E26"
               "\\u89F8\\u78B0\\u91D1\\u9470\\u3002\",\"TechnicalDetail\":\"%s\",\"Retries\":null}",
               fido_strerr(0x3A)));

    /* A Kestu key is refused without a touch. */
    const int touchesBefore = vksim_touch_request_count(KEY_K);
    EXPECT_DOCUMENT(veyrakey_core_verify_touch(KEY_K, 5000),
                    "{\"Ok\":false,\"ErrorCode\":\"KestuKey\",\"UserMessage\":\"\",\"TechnicalDetail\":null,"
                    "\"Retries\":null}");
    CHECK(vksim_touch_request_count(KEY_K) == touchesBefore);

    /* Factory reset with two touches, right after power-up. */
    CHECK(vksim_unplug(KEY_A) == 0);
    CHECK(vksim_replug(KEY_A, NULL) == 0);
    CHECK(vksim_auto_touch(KEY_A, 50) == 0);
    EXPECT_DOCUMENT(veyrakey_core_reset_double_touch(KEY_A), OK_RESULT);
    /* The reset cleared the PIN that test_pin set on KEY_A. */
    CHECK(vksim_has_pin(KEY_A) == 0);
    CHECK(vksim_open_devices() == 0);
}

int main(void) {
    /* Unbuffered, so each failure line appears at once, even if the program dies later. */
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Starts the simulator empty, so add_keys defines every key and credential. */
    vksim_reset_all();
    add_keys();

    /* The order is fixed. Ping must be the process's first call, the device lists rely on KEY_K
       not yet probed, and the credential tests depend on KEY_B's data being unchanged by the
       refused calls. */
    test_before_initialize();
    test_device_lists();
    test_refused_arguments();
    test_pin();
    test_credentials();
    test_touch_and_reset();

    if (failures != 0) {
        printf("%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
