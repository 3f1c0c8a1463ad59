// The CTAP2 commands: dispatch, getInfo, makeCredential, getAssertion/getNextAssertion, reset
// and selection (clientPIN and credential management have files of their own).
#include "VirtualKeyImpl.h"

namespace VeyraKeyManager::VirtualKeys {

using Cbor::Value;
using namespace KeyBytes;

// Builds a COSE EC2 key: label 1 is kty 2, label 3 is the given alg, and label -1 is curve 1
// (P-256). Labels -2 and -3 hold the X and Y coordinates.
Value CoseEs256(const Crypto::EcKey& key, std::int64_t alg) {
    Value cose = Value::MakeMap();
    cose.Set(1, Value::Int(2));
    cose.Set(3, Value::Int(alg));
    cose.Set(-1, Value::Int(1));
    cose.Set(-2, Value::ByteString(key.X()));
    cose.Set(-3, Value::ByteString(key.Y()));
    return cose;
}

Value Descriptor(const Bytes& id) {
    Value d = Value::MakeMap();
    d.Set("id", Value::ByteString(id));
    d.Set("type", Value::TextString("public-key"));
    return d;
}

// With withNames false, only the user id is included. GetAssertion passes its uv result here, so
// names appear only after user verification.
Value UserEntity(const Credential& c, bool withNames) {
    Value u = Value::MakeMap();
    u.Set("id", Value::ByteString(c.userId));
    if (withNames && c.userName) u.Set("name", Value::TextString(*c.userName));
    if (withNames && c.displayName) u.Set("displayName", Value::TextString(*c.displayName));
    return u;
}

// Every successful answer is the status byte 0x00 followed by the canonical CBOR map.
Bytes VirtualKey::Impl::Answer(const Value& map) {
    return Concat({CtapStatus::Ok}, Cbor::Encode(map));
}

std::optional<Bytes> VirtualKey::Impl::HandleCbor(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                                  const Bytes& data) {
    // data must hold at least the command byte. A command with no payload gets an empty params
    // map.
    const std::uint8_t command = data[0];
    Value params = Value::MakeMap();
    if (data.size() > 1) {
        auto decoded = Cbor::Decode(data.data() + 1, data.size() - 1);
        // The payload must decode as one CBOR map. Anything else yields InvalidCbor before any
        // command runs.
        if (!decoded || !decoded->IsMap()) return Status(CtapStatus::InvalidCbor);
        params = std::move(*decoded);
    }
    switch (command) {
        case CtapCommand::MakeCredential:
            return MakeCredential(lock, cid, params);
        case CtapCommand::GetAssertion:
            return GetAssertion(lock, cid, params);
        case CtapCommand::GetInfo:
            return Answer(GetInfo());
        case CtapCommand::ClientPin:
            return ClientPin(lock, cid, params);
        case CtapCommand::Reset:
            return Reset(lock, cid);
        case CtapCommand::GetNextAssertion:
            return GetNextAssertion();
        case CtapCommand::CredentialManagement:
        // Both command bytes reach the same handler, and both are refused unless the key runs CTAP
        // 2.1.
        case CtapCommand::CredentialManagementPreview:
            if (!IsCtap21()) return Status(CtapStatus::InvalidCommand);
            return CredentialManagement(params);
        case CtapCommand::Selection: {
            if (!IsCtap21()) return Status(CtapStatus::InvalidCommand);
            const Presence p = WaitForPresence(lock, cid);
            // An aborted wait returns nullopt, so no answer is sent at all.
            if (p == Presence::Aborted) return std::nullopt;
            return Status(PresenceStatus(p));
        }
        default:
            return Status(CtapStatus::InvalidCommand);
    }
}

// versions is key 1 and options key 4. clientPin is absent for Ctap20WithoutPin, and otherwise
// reports whether a PIN is set. Key 6 lists PIN/UV protocols 2 and 1 under CTAP 2.1, or only 1
// otherwise.
Value VirtualKey::Impl::GetInfo() const {
    Value info = Value::MakeMap();
    Cbor::Array versions{Value::TextString("U2F_V2"), Value::TextString("FIDO_2_0")};
    if (IsCtap21()) versions.push_back(Value::TextString("FIDO_2_1"));
    info.Set(1, Value::MakeArray(versions));
    info.Set(2, Value::MakeArray({Value::TextString("credProtect")}));
    info.Set(3, Value::ByteString(aaguid_));
    Value options = Value::MakeMap();
    options.Set("rk", Value::Boolean(true));
    options.Set("up", Value::Boolean(true));
    options.Set("plat", Value::Boolean(false));
    const bool supportsPin = options_.profile != KeyProfile::Ctap20WithoutPin;
    if (supportsPin) options.Set("clientPin", Value::Boolean(pin_.hash.has_value()));
    if (HasBuiltInUv()) options.Set("uv", Value::Boolean(true));
    if (IsCtap21()) {
        options.Set("credMgmt", Value::Boolean(true));
        options.Set("pinUvAuthToken", Value::Boolean(true));
        options.Set("makeCredUvNotRqd", Value::Boolean(true));
    }
    info.Set(4, options);
    info.Set(5, Value::Int(1200));
    if (supportsPin) {
        info.Set(6, IsCtap21() ? Value::MakeArray({Value::Int(2), Value::Int(1)})
                               : Value::MakeArray({Value::Int(1)}));
    }
    info.Set(7, Value::Int(8));
    info.Set(8, Value::Int(128));
    info.Set(9, Value::MakeArray({Value::TextString("usb")}));
    Value alg = Value::MakeMap();
    alg.Set("alg", Value::Int(-7));
    alg.Set("type", Value::TextString("public-key"));
    info.Set(0x0A, Value::MakeArray({alg}));
    if (IsCtap21()) {
        info.Set(0x0D, Value::Int(options_.minPinLength));
        info.Set(0x0E, Value::Int(0x010203));
        // Remaining discoverable credential room, computed the same way as in GetCredsMetadata.
        info.Set(0x14, Value::Int(std::max(0, options_.residentCapacity - credentials_.ResidentCount())));
    }
    return info;
}

// Handles an empty pinUvAuthParam. After a touch, the answer is PinInvalid if a PIN is set, or
// PinNotSet otherwise.
std::optional<Bytes> VirtualKey::Impl::TouchProbe(std::unique_lock<std::mutex>& lock, std::uint32_t cid) {
    const Presence p = WaitForPresence(lock, cid);
    if (p != Presence::Given) return NotGiven(p);
    return Status(pin_.hash ? CtapStatus::PinInvalid : CtapStatus::PinNotSet);
}

// Has three outcomes. An outer nullopt means no excluded credential matched and the caller
// continues. An inner nullopt means the touch was aborted and there is no answer. Otherwise it
// holds a status to return.
std::optional<std::optional<Bytes>> VirtualKey::Impl::Excluded(std::unique_lock<std::mutex>& lock,
                                                               std::uint32_t cid, const Value& params,
                                                               const std::string& rpId) {
    const Value* exclude = params.Find(5);
    if (exclude == nullptr || !exclude->IsArray()) return std::nullopt;
    for (const Value& d : *exclude->array) {
        const Value* id = d.Find("id");
        if (id == nullptr || !id->IsBytes()) continue;
        for (const StoredCredential& s : credentials_.stored) {
            // Any stored credential of this rp matches, resident or not. The CredentialExcluded
            // status is given only after a touch.
            if (s.data.rpId == rpId && s.data.credentialId == id->bytes) {
                const Presence p = WaitForPresence(lock, cid);
                if (p == Presence::Aborted) return std::optional<Bytes>{};  // ends without an answer
                if (p != Presence::Given) return Status(PresenceStatus(p));
                return Status(CtapStatus::CredentialExcluded);
            }
        }
    }
    return std::nullopt;
}

std::optional<Bytes> VirtualKey::Impl::MakeCredential(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                                      const Value& params) {
    const Bytes* auth = BytesAt(params, 8);
    // An empty pinUvAuthParam is handled before any other parameter is checked.
    if (auth != nullptr && auth->empty()) return TouchProbe(lock, cid);
    const Bytes* cdh = BytesAt(params, 1);
    const Value* rp = params.Find(2);
    const Value* user = params.Find(3);
    const Value* algs = params.Find(4);
    if (cdh == nullptr || rp == nullptr || !rp->IsMap() || user == nullptr || !user->IsMap() ||
        algs == nullptr || !algs->IsArray())
        return Status(CtapStatus::MissingParameter);
    const Value* rpIdValue = rp->Find("id");
    const Value* userId = user->Find("id");
    if (rpIdValue == nullptr || !rpIdValue->IsText() || userId == nullptr || !userId->IsBytes())
        return Status(CtapStatus::MissingParameter);
    // At least one pubKeyCredParams entry must ask for alg -7 (ES256). Entries with other
    // algorithms are ignored.
    const bool es256 = std::any_of(algs->array->begin(), algs->array->end(), [](const Value& a) {
        const Value* alg = a.Find("alg");
        return alg != nullptr && alg->IsInt() && alg->integer == -7;
    });
    if (!es256) return Status(CtapStatus::UnsupportedAlgorithm);
    bool rk = false, uvRequested = false;
    if (const Value* options = params.Find(7); options != nullptr && options->IsMap()) {
        if (const Value* v = options->Find("rk"); v != nullptr && v->IsBool()) rk = v->boolean;
        // up set to false is refused outright for makeCredential.
        if (const Value* v = options->Find("up"); v != nullptr && v->IsBool() && !v->boolean)
            return Status(CtapStatus::InvalidOption);
        if (const Value* v = options->Find("uv"); v != nullptr && v->IsBool()) uvRequested = v->boolean;
    }
    if (uvRequested && !HasBuiltInUv()) return Status(CtapStatus::InvalidOption);
    const std::string rpId = rpIdValue->Text();
    bool uv = false;
    // A valid token at keys 8 and 9 counts as user verification. Without a token, a set PIN blocks
    // creation unless built-in UV was requested. Under CTAP 2.1 it blocks only for resident
    // credentials. For example, rk false on a 2.1 key with a PIN proceeds without a token.
    if (auth != nullptr) {
        if (const std::uint8_t s = CheckToken(params, 8, 9, *cdh, TokenPermission::MakeCredential, rpId);
            s != CtapStatus::Ok)
            return Status(s);
        uv = true;
    } else if (pin_.hash && (rk || !IsCtap21()) && !uvRequested) {
        return Status(CtapStatus::PinRequired);
    }
    // The exclude list is checked before capacity and presence. An excluded credential therefore
    // costs a touch even when the store is full.
    if (auto excluded = Excluded(lock, cid, params, rpId)) return *excluded;
    // The count includes any resident credential that Add would replace for the same account.
    if (rk && credentials_.ResidentCount() >= options_.residentCapacity)
        return Status(CtapStatus::KeyStoreFull);
    const Presence p = WaitForPresence(lock, cid);
    if (p != Presence::Given) return NotGiven(p);
    // Built-in UV counts as given once the touch succeeds.
    if (uvRequested) uv = true;

    Credential c;
    c.rpId = rpId;
    c.rpName = OptionalText(*rp, "name");
    c.userId = userId->bytes;
    c.userName = OptionalText(*user, "name");
    c.displayName = OptionalText(*user, "displayName");
    return NewCredentialAnswer(std::move(c), rk, uv, *cdh);
}

// Stores the credential and answers with a packed self-attestation.
Bytes VirtualKey::Impl::NewCredentialAnswer(Credential c, bool resident, bool uv, const Bytes& cdh) {
    // rpId is copied first because c is moved into the store on the next line.
    const std::string rpId = c.rpId;
    const Bytes id = credentials_.Add(std::move(c), resident);
    const StoredCredential& stored = credentials_.stored.back();

    Bytes authData = Crypto::Sha256(FromText(rpId));
    // The flags are UP (0x01), UV (0x04) only when verified, and AT (0x40) because attested
    // credential data follows.
    authData.push_back(static_cast<std::uint8_t>(0x01 | (uv ? 0x04 : 0) | 0x40));
    // One counter is shared by all credentials and assertions. It is incremented before use.
    const Bytes counter = CtapHid::Be32(++credentials_.signCount);
    authData.insert(authData.end(), counter.begin(), counter.end());
    authData.insert(authData.end(), aaguid_.begin(), aaguid_.end());
    // The credential id length is two bytes big-endian. For example, 32 becomes 0x00 0x20.
    authData.push_back(static_cast<std::uint8_t>(id.size() >> 8));
    authData.push_back(static_cast<std::uint8_t>(id.size()));
    authData.insert(authData.end(), id.begin(), id.end());
    const Bytes cose = Cbor::Encode(CoseEs256(stored.key, -7));
    authData.insert(authData.end(), cose.begin(), cose.end());

    Value attStmt = Value::MakeMap();
    attStmt.Set("alg", Value::Int(-7));
    // Packed self-attestation: the new credential's own key signs authData followed by the client
    // data hash.
    attStmt.Set("sig", Value::ByteString(stored.key.Sign(Concat(authData, cdh))));
    Value answer = Value::MakeMap();
    answer.Set(1, Value::TextString("packed"));
    answer.Set(2, Value::ByteString(authData));
    answer.Set(3, attStmt);
    return Answer(answer);
}

Value VirtualKey::Impl::AssertionAnswer(std::size_t index, const Bytes& cdh, bool up, bool uv, int total) {
    StoredCredential& s = credentials_.stored[index];
    Bytes authData = Crypto::Sha256(FromText(s.data.rpId));
    // The AT flag is never set. authData ends after the counter.
    authData.push_back(static_cast<std::uint8_t>((up ? 0x01 : 0) | (uv ? 0x04 : 0)));
    const Bytes counter = CtapHid::Be32(++credentials_.signCount);
    authData.insert(authData.end(), counter.begin(), counter.end());
    Value answer = Value::MakeMap();
    answer.Set(1, Descriptor(s.data.credentialId));
    answer.Set(2, Value::ByteString(authData));
    answer.Set(3, Value::ByteString(s.key.Sign(Concat(authData, cdh))));
    if (s.resident) answer.Set(4, UserEntity(s.data, uv));
    // The count goes in only when more than one credential matched. GetNextAssertion passes 0, so
    // follow-up answers never carry it.
    if (total > 1) answer.Set(5, Value::Int(total));
    return answer;
}

std::optional<Bytes> VirtualKey::Impl::GetAssertion(std::unique_lock<std::mutex>& lock, std::uint32_t cid,
                                                    const Value& params) {
    // Cleared first, so a failed or new getAssertion never leaves old follow-ups for
    // GetNextAssertion.
    assertions_.indexes.clear();
    const Bytes* auth = BytesAt(params, 6);
    if (auth != nullptr && auth->empty()) return TouchProbe(lock, cid);
    const Value* rpIdValue = params.Find(1);
    const Bytes* cdh = BytesAt(params, 2);
    if (rpIdValue == nullptr || !rpIdValue->IsText() || cdh == nullptr)
        return Status(CtapStatus::MissingParameter);
    const std::string rpId = rpIdValue->Text();
    bool up = true, uvRequested = false;
    if (const Value* options = params.Find(5); options != nullptr && options->IsMap()) {
        if (const Value* v = options->Find("up"); v != nullptr && v->IsBool()) up = v->boolean;
        if (const Value* v = options->Find("uv"); v != nullptr && v->IsBool()) uvRequested = v->boolean;
        // An rk option is rejected for getAssertion, whatever its value.
        if (options->Find("rk") != nullptr) return Status(CtapStatus::InvalidOption);
    }
    if (uvRequested && !HasBuiltInUv()) return Status(CtapStatus::InvalidOption);
    bool uv = false;
    if (auth != nullptr) {
        if (const std::uint8_t s = CheckToken(params, 6, 7, *cdh, TokenPermission::GetAssertion, rpId);
            s != CtapStatus::Ok)
            return Status(s);
        uv = true;
    }
    std::vector<std::size_t> found;
    const Value* allow = params.Find(3);
    const bool withAllowList = allow != nullptr && allow->IsArray() && !allow->array->empty();
    // Walks from the newest stored credential to the oldest, so the most recently made credential
    // is answered first.
    for (std::size_t i = credentials_.stored.size(); i-- > 0;) {
        const StoredCredential& s = credentials_.stored[i];
        if (s.data.rpId != rpId) continue;
        // With an allow list, listed credentials match whether resident or not. Without one, only
        // resident credentials of the rp match.
        if (withAllowList) {
            const bool listed = std::any_of(allow->array->begin(), allow->array->end(), [&](const Value& d) {
                const Value* id = d.Find("id");
                return id != nullptr && id->IsBytes() && id->bytes == s.data.credentialId;
            });
            if (listed) found.push_back(i);
        } else if (s.resident) {
            found.push_back(i);
        }
    }
    if (found.empty()) return Status(CtapStatus::NoCredentials);
    // A nonzero silentAssertionStatus replaces the answer to any assertion without user presence.
    if (!up && options_.silentAssertionStatus != 0) return Status(options_.silentAssertionStatus);
    // A touch is awaited only when user presence or built-in UV is wanted.
    if (up || uvRequested) {
        const Presence p = WaitForPresence(lock, cid);
        if (p != Presence::Given) return NotGiven(p);
        if (uvRequested) uv = true;
    }
    // With an allow list only the newest match is answered. The total becomes 1, so key 5 is
    // omitted and nothing is queued.
    if (withAllowList) found.resize(1);
    Value answer = AssertionAnswer(found.front(), *cdh, up, uv, static_cast<int>(found.size()));
    // The other matches are queued as indexes into stored. They are kept with the hash and flags
    // so GetNextAssertion signs them the same way.
    assertions_.indexes.assign(found.begin() + 1, found.end());
    assertions_.clientDataHash = *cdh;
    assertions_.up = up;
    assertions_.uv = uv;
    return Answer(answer);
}

std::optional<Bytes> VirtualKey::Impl::GetNextAssertion() {
    if (assertions_.indexes.empty()) return Status(CtapStatus::NotAllowed);
    const std::size_t index = assertions_.indexes.front();
    assertions_.indexes.erase(assertions_.indexes.begin());
    // A queued index past the end of the store, for example after a reset, answers NotAllowed.
    if (index >= credentials_.stored.size()) return Status(CtapStatus::NotAllowed);
    return Answer(AssertionAnswer(index, assertions_.clientDataHash, assertions_.up, assertions_.uv, 0));
}

std::optional<Bytes> VirtualKey::Impl::Reset(std::unique_lock<std::mutex>& lock, std::uint32_t cid) {
    // Allowed only within resetWindow of power_.since. After that the answer is NotAllowed without
    // waiting for a touch.
    if (Clock::now() - power_.since > options_.resetWindow) return Status(CtapStatus::NotAllowed);
    const Presence p = WaitForPresence(lock, cid);
    if (p != Presence::Given) return NotGiven(p);
    pin_.Forget();
    // All credentials are removed, but signCount is left as it is.
    credentials_.stored.clear();
    ForgetPendingLocked();
    return Status(CtapStatus::Ok);
}

}  // namespace VeyraKeyManager::VirtualKeys
