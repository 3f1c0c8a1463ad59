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

// A key of the given maker and model. pin: the key's PIN, or nullptr for a fresh key
// without one.
inline bool addKey(const char* path, const char* product, const char* manufacturer, int vendorId,
                   int productId, const char* pin) {
    vksim_key_config key;
    vksim_key_config_init(&key, path);
    key.product = product;
    key.manufacturer = manufacturer;
    key.vendor_id = vendorId;
    key.product_id = productId;
    key.pin = pin;
    return vksim_add_key(&key) == 0;
}

// The maker's own key holding two passkeys: "octo" at github.com, "ann" at mail.example.
inline bool addOwnKeyWithTwoPasskeys(const char* path, const char* pin) {
    if (!addKey(path, "VeyraKey Bio", "Corvalith Labs", 0x1209, 0x4721, pin)) return false;
    vksim_credential git{"github.com", "GitHub",     credGit, sizeof credGit,
                         userA,        sizeof userA, "octo",  "Octo"};
    vksim_credential mail{"mail.example", nullptr,      credMail, sizeof credMail,
                          userB,          sizeof userB, "ann",    nullptr};
    return vksim_add_credential(path, &git) == 0 && vksim_add_credential(path, &mail) == 0;
}

// Another maker's key.
inline bool addOtherMakersKey(const char* path, const char* pin) {
    return addKey(path, "Security Key NFC", "Acme Tokens", 0x5E2D, 0x0C41, pin);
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
