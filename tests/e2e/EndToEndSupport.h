#pragma once

// What the whole-application tests share: the simulated keys they start with, typing into
// a PIN field, and pressing a simulated key when the core waits for a touch.

#include "SimulatorControl.h"
#include "ViewTestSupport.h"
#include "Views/RevealablePinField.h"

#include <QLineEdit>
#include <QTest>

namespace e2e {

inline const unsigned char credGit[] = {0xC1, 0x01, 0x02};
inline const unsigned char credMail[] = {0xC2, 0x03};
inline const unsigned char userA[] = {0x0A};
inline const unsigned char userB[] = {0x0B};

// The maker's own key holding two passkeys: "octo" at github.com, "ann" at mail.example.
// pin: the key's PIN, or nullptr for a fresh key without one.
inline bool addOwnKeyWithTwoPasskeys(const char* path, const char* pin) {
    vksim_key_config own;
    vksim_key_config_init(&own, path);
    own.product = "VeyraKey Bio";
    own.manufacturer = "Corvalith Labs";
    own.vendor_id = 0x1209;
    own.product_id = 0x4721;
    own.pin = pin;
    if (vksim_add_key(&own) != 0) return false;
    vksim_credential git{"github.com", "GitHub",     credGit, sizeof credGit,
                         userA,        sizeof userA, "octo",  "Octo"};
    vksim_credential mail{"mail.example", nullptr,      credMail, sizeof credMail,
                          userB,          sizeof userB, "ann",    nullptr};
    return vksim_add_credential(path, &git) == 0 && vksim_add_credential(path, &mail) == 0;
}

// Another maker's key.
inline bool addOtherMakersKey(const char* path, const char* pin) {
    vksim_key_config other;
    vksim_key_config_init(&other, path);
    other.product = "Security Key NFC";
    other.manufacturer = "Acme Tokens";
    other.vendor_id = 0x1050;
    other.product_id = 0x0407;
    other.pin = pin;
    return vksim_add_key(&other) == 0;
}

inline void typeInto(RevealablePinField* field, const QString& text) {
    field->lineEdit()->setFocus();
    QTest::keyClicks(field->lineEdit(), text);
}

// Presses the key once the core waits for it.
inline bool touchWhenAsked(const char* path) {
    bool asked = false;
    waitUntil([&] { return (asked = vksim_wait_for_touch_request(path, 50) == 1); }, 20000);
    return asked && vksim_touch(path) == 0;
}

}  // namespace e2e
