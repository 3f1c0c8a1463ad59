// U2F over CTAPHID_MSG: VERSION, REGISTER and AUTHENTICATE, with presence by polling
// (U2fPresence, with the touch in KeyTransport.cpp); key handles are kept in the credential store.
#include "VirtualKeyImpl.h"

namespace VeyraKeyManager::VirtualKeys {
namespace {

using namespace KeyBytes;

// U2F status words.
constexpr std::uint16_t kSwNoError = 0x9000;
constexpr std::uint16_t kSwWrongLength = 0x6700;
constexpr std::uint16_t kSwConditionsNotSatisfied = 0x6985;
constexpr std::uint16_t kSwWrongData = 0x6A80;
constexpr std::uint16_t kSwInsNotSupported = 0x6D00;

// U2F instructions, and the AUTHENTICATE control byte that only checks a handle.
constexpr std::uint8_t kInsRegister = 0x01;
constexpr std::uint8_t kInsAuthenticate = 0x02;
constexpr std::uint8_t kInsVersion = 0x03;
constexpr std::uint8_t kCheckOnly = 0x07;

// Appends the two status bytes high byte first after any body, so Sw(kSwNoError, {0xAA}) gives
// {0xAA, 0x90, 0x00} and Sw(kSwWrongLength) alone gives {0x67, 0x00}.
Bytes Sw(std::uint16_t code, Bytes body = {}) {
    body.push_back(static_cast<std::uint8_t>(code >> 8));
    body.push_back(static_cast<std::uint8_t>(code));
    return body;
}

void Append(Bytes& to, const Bytes& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Reads INS and P1 from the header (CLA and P2 are not looked at), then the data field: if byte 4
// is zero and there are at least 7 bytes, Lc is the next two bytes, big-endian; otherwise Lc is
// byte 4. Bytes past Lc, such as Le, are ignored. For example, a 71-byte APDU with bytes 4..6 = 00
// 00 40 yields 64 bytes of data. An APDU of exactly 5 bytes has no data.
Bytes VirtualKey::Impl::HandleU2f(const Bytes& apdu) {
    if (apdu.size() < 4) return Sw(kSwWrongLength);
    const std::uint8_t ins = apdu[1], p1 = apdu[2];
    Bytes data;
    if (apdu.size() >= 7 && apdu[4] == 0) {
        const std::size_t lc = (std::size_t{apdu[5]} << 8) | apdu[6];
        if (apdu.size() < 7 + lc) return Sw(kSwWrongLength);
        data.assign(apdu.begin() + 7, apdu.begin() + 7 + static_cast<long>(lc));
    } else if (apdu.size() > 5) {
        const std::size_t lc = apdu[4];
        if (apdu.size() < 5 + lc) return Sw(kSwWrongLength);
        data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<long>(lc));
    }
    switch (ins) {
        case kInsVersion:
            return Sw(kSwNoError, FromText("U2F_V2"));
        case kInsRegister:
            return U2fRegister(data);
        case kInsAuthenticate:
            return U2fAuthenticate(data, p1);
        default:
            return Sw(kSwInsNotSupported);
    }
}

// data: challenge(32) || application(32)
Bytes VirtualKey::Impl::U2fRegister(const Bytes& data) {
    // Presence is checked before anything is stored, so a refused or timed-out touch leaves the
    // credential store unchanged.
    if (data.size() != 64) return Sw(kSwWrongLength);
    if (!U2fPresence()) return Sw(kSwConditionsNotSatisfied);
    Credential c;
    // The application parameter's raw 32 bytes, prefixed with "u2f:", become the rpId;
    // U2fAuthenticate builds the same string to match handles to applications.
    c.rpId = "u2f:" + std::string(data.begin() + 32, data.end());
    const Bytes handle = credentials_.Add(std::move(c), false);
    // The code reads the new credential as the last entry of stored, right after Add.
    const StoredCredential& s = credentials_.stored.back();
    Bytes body{0x05, 0x04};
    const Bytes x = s.key.X(), y = s.key.Y();
    Append(body, x);
    Append(body, y);
    body.push_back(static_cast<std::uint8_t>(handle.size()));
    Append(body, handle);
    // A token certificate body: libfido2 only reads its length here.
    Append(body, {0x30, 0x03, 0x02, 0x01, 0x01});
    // The registration signature covers a zero byte, then application, challenge, handle, and the
    // public key as 0x04 || X || Y, in that order.
    Bytes signed_{0x00};
    signed_.insert(signed_.end(), data.begin() + 32, data.end());
    signed_.insert(signed_.end(), data.begin(), data.begin() + 32);
    Append(signed_, handle);
    signed_.push_back(0x04);
    Append(signed_, x);
    Append(signed_, y);
    Append(body, s.key.Sign(signed_));
    return Sw(kSwNoError, body);
}

// data: challenge(32) || application(32) || L || handle
Bytes VirtualKey::Impl::U2fAuthenticate(const Bytes& data, std::uint8_t p1) {
    // data[64] is the handle length L, and the total must be exactly 65 + L. For example, a
    // 64-byte handle needs 129 bytes.
    if (data.size() < 65 || data.size() != 65u + data[64]) return Sw(kSwWrongLength);
    const Bytes handle(data.begin() + 65, data.end());
    const std::string app = "u2f:" + std::string(data.begin() + 32, data.begin() + 64);
    StoredCredential* found = nullptr;
    for (StoredCredential& s : credentials_.stored) {
        // There is no break, so if several entries match, the last one is used.
        if (s.data.credentialId == handle && s.data.rpId == app) found = &s;
    }
    if (found == nullptr) return Sw(kSwWrongData);
    if (p1 == kCheckOnly) return Sw(kSwConditionsNotSatisfied);  // the handle is ours
    if (!U2fPresence()) return Sw(kSwConditionsNotSatisfied);
    Bytes body{0x01};
    // One signCount is shared by all credentials. It is incremented before use, so the first
    // authentication sends 1, as four big-endian bytes.
    const Bytes counter = CtapHid::Be32(++credentials_.signCount);
    Append(body, counter);
    // Signed over application, then the presence byte, then the counter, then the challenge.
    Bytes signed_(data.begin() + 32, data.begin() + 64);
    signed_.push_back(0x01);
    Append(signed_, counter);
    signed_.insert(signed_.end(), data.begin(), data.begin() + 32);
    Append(body, found->key.Sign(signed_));
    return Sw(kSwNoError, body);
}

}  // namespace VeyraKeyManager::VirtualKeys
