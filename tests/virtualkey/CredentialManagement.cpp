// The credentials the key holds (CredentialStore), and their management: metadata, relying parties
// and their credentials one by one, delete and update of user information, authenticated with a
// pinUvAuthToken.
#include "VirtualKeyImpl.h"

namespace VeyraKeyManager::VirtualKeys {

namespace {

using Cbor::Value;
using namespace KeyBytes;

// The resident credential a PublicKeyCredentialDescriptor names, or nullptr.
StoredCredential* FindResident(CredentialStore& store, const Value* descriptor) {
    if (descriptor == nullptr) return nullptr;
    // The id must be a byte string. A missing id, or an id of any other type, counts as no
    // credential.
    const Value* id = descriptor->Find("id");
    if (id == nullptr || !id->IsBytes()) return nullptr;
    return store.FindResident(id->bytes);
}

}  // namespace

// An empty credentialId is replaced by 32 random bytes. The id returned is the one actually
// stored, so callers should use it rather than the id they passed in.
Bytes CredentialStore::Add(Credential c, bool resident) {
    if (c.credentialId.empty()) c.credentialId = Crypto::Random(32);
    // Only resident credentials replace older ones. Non-resident credentials for the same rp and
    // user pile up side by side.
    if (resident) {
        // A new credential for the same account replaces the old one.
        std::erase_if(stored, [&](const StoredCredential& s) {
            return s.resident && s.data.rpId == c.rpId && s.data.userId == c.userId;
        });
    }
    Bytes id = c.credentialId;
    // Each credential gets a fresh key pair and is appended at the end. NewCredentialAnswer relies
    // on this by reading stored.back().
    stored.push_back(StoredCredential{std::move(c), Crypto::EcKey::Generate(), resident});
    return id;
}

// Only resident credentials are counted, so non-resident ones never use up residentCapacity.
int CredentialStore::ResidentCount() const {
    return static_cast<int>(
        std::count_if(stored.begin(), stored.end(), [](const StoredCredential& s) { return s.resident; }));
}

std::vector<Credential> CredentialStore::Resident() const {
    std::vector<Credential> out;
    for (const StoredCredential& s : stored) {
        if (s.resident) out.push_back(s.data);
    }
    return out;
}

// Returns the rp ids in order of first appearance, without duplicates. For example, stored rps a,
// b, a give [a, b].
std::vector<std::string> CredentialStore::ResidentRps() const {
    std::vector<std::string> rps;
    for (const StoredCredential& s : stored) {
        if (s.resident && std::find(rps.begin(), rps.end(), s.data.rpId) == rps.end())
            rps.push_back(s.data.rpId);
    }
    return rps;
}

// Only resident entries match. A non-resident credential with the same id is passed over.
StoredCredential* CredentialStore::FindResident(const Bytes& id) {
    for (StoredCredential& s : stored) {
        if (s.resident && s.data.credentialId == id) return &s;
    }
    return nullptr;
}

// The rp name comes from the first resident credential of that rp that has a name. Key 4 is the
// SHA-256 of the rp id. The total is sent only with the first answer of an enumeration, because
// EnumerateRpsGetNextRp passes an empty optional.
Value VirtualKey::Impl::RpAnswer(const std::string& rpId, std::optional<int> total) const {
    Value rp = Value::MakeMap();
    rp.Set("id", Value::TextString(rpId));
    for (const StoredCredential& s : credentials_.stored) {
        if (s.resident && s.data.rpId == rpId && s.data.rpName) {
            rp.Set("name", Value::TextString(*s.data.rpName));
            break;
        }
    }
    Value answer = Value::MakeMap();
    answer.Set(3, rp);
    answer.Set(4, Value::ByteString(Crypto::Sha256(FromText(rpId))));
    if (total) answer.Set(5, Value::Int(*total));
    return answer;
}

// Returns nullopt when no resident credential has this id, for example after it was deleted
// mid-enumeration. The user entity always includes the names.
std::optional<Value> VirtualKey::Impl::CredentialAnswer(const Bytes& id, std::optional<int> total) const {
    for (const StoredCredential& s : credentials_.stored) {
        if (!s.resident || s.data.credentialId != id) continue;
        Value answer = Value::MakeMap();
        answer.Set(6, UserEntity(s.data, true));
        answer.Set(7, Descriptor(s.data.credentialId));
        answer.Set(8, CoseEs256(s.key, -7));
        if (total) answer.Set(9, Value::Int(*total));
        answer.Set(0x0A, Value::Int(1));
        return answer;
    }
    return std::nullopt;
}

// The two GetNext subcommands need no token. They only replay the queue that a Begin subcommand
// filled in enumeration_.
std::optional<Bytes> VirtualKey::Impl::CredentialManagement(const Value& params) {
    const Value* sub = params.Find(1);
    if (sub == nullptr || !sub->IsInt()) return Status(CtapStatus::MissingParameter);
    const std::int64_t subCommand = sub->integer;
    const Value* subParams = params.Find(2);
    if (subCommand == CredentialManagementSubcommand::EnumerateRpsGetNextRp) {
        // The queue holds the rps left after the first one. It is also empty after any later
        // authenticated subcommand, which resets enumeration_.
        if (enumeration_.rps.empty()) return Status(CtapStatus::NotAllowed);
        const std::string rpId = enumeration_.rps.front();
        enumeration_.rps.erase(enumeration_.rps.begin());
        return Answer(RpAnswer(rpId, {}));
    }
    if (subCommand == CredentialManagementSubcommand::EnumerateCredentialsGetNextCredential) {
        // Ids whose credentials have vanished since the enumeration began are dropped and skipped.
        // If none are left, the answer is NotAllowed.
        while (!enumeration_.credentialIds.empty()) {
            const Bytes id = enumeration_.credentialIds.front();
            enumeration_.credentialIds.erase(enumeration_.credentialIds.begin());
            if (auto answer = CredentialAnswer(id, {})) return Answer(*answer);
        }
        return Status(CtapStatus::NotAllowed);
    }
    // The others are authenticated over subCommand || subCommandParams as sent.
    Bytes message{static_cast<std::uint8_t>(subCommand)};
    // The message is the subcommand byte, followed by subParams re-encoded from the decoded value.
    // Without subParams it is that single byte, for example 0x01 for GetCredsMetadata.
    if (subParams != nullptr) {
        const Bytes encoded = Cbor::Encode(*subParams);
        message.insert(message.end(), encoded.begin(), encoded.end());
    }
    // CheckToken reads the auth fields at keys 4 and 3 of params. It passes no rp id, so the token
    // is not bound to any relying party.
    if (const std::uint8_t s =
            CheckToken(params, 4, 3, message, TokenPermission::CredentialManagement, std::nullopt);
        s != CtapStatus::Ok)
        return Status(s);
    // Cleared only after the token check passes. Every authenticated subcommand therefore ends a
    // pending enumeration, and a Begin subcommand then refills it.
    enumeration_ = {};
    return AuthenticatedCredentialManagement(subCommand, subParams);
}

std::optional<Bytes> VirtualKey::Impl::AuthenticatedCredentialManagement(std::int64_t subCommand,
                                                                         const Value* subParams) {
    switch (subCommand) {
        case CredentialManagementSubcommand::GetCredsMetadata: {
            Value answer = Value::MakeMap();
            const int count = credentials_.ResidentCount();
            answer.Set(1, Value::Int(count));
            // Remaining room is capacity minus resident count, floored at zero. For example,
            // capacity 25 with 30 stored reports 0.
            answer.Set(2, Value::Int(std::max(0, options_.residentCapacity - count)));
            return Answer(answer);
        }
        case CredentialManagementSubcommand::EnumerateRpsBegin: {
            std::vector<std::string> rps = credentials_.ResidentRps();
            if (rps.empty()) return Status(CtapStatus::NoCredentials);
            // The first rp is answered now together with the total. The rest are queued for
            // EnumerateRpsGetNextRp.
            enumeration_.rps.assign(rps.begin() + 1, rps.end());
            return Answer(RpAnswer(rps.front(), static_cast<int>(rps.size())));
        }
        case CredentialManagementSubcommand::EnumerateCredentialsBegin: {
            // The rp id hash is read from key 1 of subParams. It is compared with the SHA-256 of
            // each stored resident credential's rp id.
            const Bytes* rpIdHash = subParams != nullptr ? BytesAt(*subParams, 1) : nullptr;
            if (rpIdHash == nullptr) return Status(CtapStatus::MissingParameter);
            std::vector<Bytes> ids;
            for (const StoredCredential& s : credentials_.stored) {
                if (s.resident && Crypto::Sha256(FromText(s.data.rpId)) == *rpIdHash)
                    ids.push_back(s.data.credentialId);
            }
            if (ids.empty()) return Status(CtapStatus::NoCredentials);
            enumeration_.credentialIds.assign(ids.begin() + 1, ids.end());
            // The ids were just collected from resident credentials, so CredentialAnswer finds the
            // first one.
            return Answer(*CredentialAnswer(ids.front(), static_cast<int>(ids.size())));
        }
        case CredentialManagementSubcommand::DeleteCredential: {
            StoredCredential* s =
                FindResident(credentials_, subParams != nullptr ? subParams->Find(2) : nullptr);
            // Absent subParams gives MissingParameter. Present subParams with no matching resident
            // credential, including a missing or non-byte id at key 2, gives NoCredentials.
            if (s == nullptr)
                return Status(subParams == nullptr ? CtapStatus::MissingParameter
                                                   : CtapStatus::NoCredentials);
            const Bytes id = s->data.credentialId;
            // Removes every stored entry with that credential id, whether resident or not.
            std::erase_if(credentials_.stored,
                          [&](const StoredCredential& c) { return c.data.credentialId == id; });
            return Status(CtapStatus::Ok);
        }
        case CredentialManagementSubcommand::UpdateUserInformation:
            return UpdateUserInformation(subParams);
        default:
            return Status(CtapStatus::InvalidParameter);
    }
}

std::optional<Bytes> VirtualKey::Impl::UpdateUserInformation(const Value* subParams) {
    if (subParams == nullptr) return Status(CtapStatus::MissingParameter);
    const Value* user = subParams->Find(3);
    // The new user entity is at key 3 and the credential descriptor at key 2 of subParams.
    if (user == nullptr || !user->IsMap()) return Status(CtapStatus::MissingParameter);
    StoredCredential* s = FindResident(credentials_, subParams->Find(2));
    if (s == nullptr) return Status(CtapStatus::NoCredentials);
    const Value* userId = user->Find("id");
    // The user id cannot be changed. It must equal the stored one byte for byte.
    if (userId == nullptr || !userId->IsBytes() || userId->bytes != s->data.userId)
        return Status(CtapStatus::InvalidParameter);
    // Both name fields are overwritten from the new user map rather than merged with the old
    // values.
    s->data.userName = OptionalText(*user, "name");
    s->data.displayName = OptionalText(*user, "displayName");
    return Status(CtapStatus::Ok);
}

}  // namespace VeyraKeyManager::VirtualKeys
