// The key's state: what tests set and read, power-up and power-down, and the public interface.
#include <string.h>

#include "VirtualKeyImpl.h"

namespace VeyraKeyManager::VirtualKeys {

using namespace std::chrono_literals;
using namespace KeyBytes;

namespace KeyBytes {

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Left(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

Bytes FromText(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

const Bytes* BytesAt(const Cbor::Value& map, std::int64_t key) {
    const Cbor::Value* v = map.Find(key);
    return v != nullptr && v->IsBytes() ? &v->bytes : nullptr;
}

std::optional<std::string> OptionalText(const Cbor::Value& map, const std::string& key) {
    const Cbor::Value* v = map.Find(key);
    if (v == nullptr || !v->IsText() || v->bytes.empty()) return std::nullopt;
    return v->Text();
}

Bytes PinHash(std::string_view pin) {
    Bytes copy = FromText(pin);
    Bytes hash = Left(Crypto::Sha256(copy), 16);
    explicit_bzero(copy.data(), copy.size());
    return hash;
}

}  // namespace KeyBytes

VirtualKey::Impl::Impl(KeyOptions options) : options_(std::move(options)) {
    aaguid_ = Crypto::Sha256(FromText("virtual key " + std::to_string(static_cast<int>(options_.profile))));
    aaguid_.resize(16);
    keyAgreement_ = Crypto::EcKey::Generate();
    if (options_.profile == KeyProfile::Kestu) {
        Credential marker;
        marker.rpId = "kestu-marker.corvalith.com";
        marker.rpName = "Kestu";
        marker.userId = Crypto::Random(32);
        marker.userName = "kestu";
        AddCredentialLocked(std::move(marker));
    }
    worker_ = std::thread([this] { Run(); });
}

VirtualKey::Impl::~Impl() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    worker_.join();
}

bool VirtualKey::Impl::IsCtap21() const {
    return options_.profile != KeyProfile::Ctap20 && options_.profile != KeyProfile::Ctap20WithoutPin &&
           options_.profile != KeyProfile::U2fOnly;
}

bool VirtualKey::Impl::HasBuiltInUv() const {
    return options_.profile == KeyProfile::BuiltInUv;
}

bool VirtualKey::Impl::IsFido2() const {
    return options_.profile != KeyProfile::U2fOnly;
}

Bytes VirtualKey::Impl::AddCredentialLocked(Credential c, bool resident) {
    if (c.credentialId.empty()) c.credentialId = Crypto::Random(32);
    if (resident) {
        // A new credential for the same account replaces the old one.
        std::erase_if(credentials_, [&](const StoredCredential& s) {
            return s.resident && s.data.rpId == c.rpId && s.data.userId == c.userId;
        });
    }
    Bytes id = c.credentialId;
    credentials_.push_back(StoredCredential{std::move(c), Crypto::EcKey::Generate(), resident});
    return id;
}

int VirtualKey::Impl::ResidentCount() const {
    return static_cast<int>(std::count_if(credentials_.begin(), credentials_.end(),
                                          [](const StoredCredential& s) { return s.resident; }));
}

// A U2F host asks again and again; a wait it stopped asking about for a second is over.
bool VirtualKey::Impl::WaitingLocked() const {
    if (!waitingForTouch_) return false;
    return options_.profile != KeyProfile::U2fOnly || Clock::now() - u2fLastPoll_ <= 1s;
}

bool VirtualKey::Impl::ConsumePressLocked(Clock::time_point now) {
    if (latchedPresses_ > 0) {
        --latchedPresses_;
        return true;
    }
    auto due = std::find_if(scheduledPresses_.begin(), scheduledPresses_.end(),
                            [&](Clock::time_point t) { return t <= now; });
    if (due != scheduledPresses_.end()) {
        scheduledPresses_.erase(due);
        return true;
    }
    return false;
}

void VirtualKey::Impl::InvalidateToken() {
    pinToken_.clear();
    tokenPermissions_ = 0;
    tokenRpId_.reset();
    tokenProtocol_ = 0;
}

void VirtualKey::Impl::ForgetPendingLocked() {
    pendingAssertions_.clear();
    pendingRps_.clear();
    pendingCredentialIds_.clear();
}

void VirtualKey::Impl::PowerUpLocked() {
    powered_ = true;
    powerUpTime_ = Clock::now();
    consecutiveFailures_ = 0;
    authBlocked_ = false;
    keyAgreement_ = Crypto::EcKey::Generate();
    InvalidateToken();
    inbound_.clear();
    rx_.Clear();
    ForgetPendingLocked();
}

// ---------------- public interface ----------------

VirtualKey::VirtualKey(KeyOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
VirtualKey::~VirtualKey() = default;

const KeyOptions& VirtualKey::Options() const {
    return impl_->options_;
}

void VirtualKey::SetPin(std::string_view pin) {
    std::lock_guard lock(impl_->m_);
    if (pin.empty()) {
        impl_->pinHash_.reset();
    } else {
        impl_->pinHash_ = PinHash(pin);
    }
    impl_->retries_ = kMaxPinRetries;
    impl_->consecutiveFailures_ = 0;
    impl_->authBlocked_ = false;
    impl_->InvalidateToken();
}

bool VirtualKey::HasPin() const {
    std::lock_guard lock(impl_->m_);
    return impl_->pinHash_.has_value();
}

bool VirtualKey::PinIs(std::string_view pin) const {
    std::lock_guard lock(impl_->m_);
    return impl_->pinHash_ && Crypto::Equal(*impl_->pinHash_, PinHash(pin));
}

void VirtualKey::SetPinRetries(int retries) {
    std::lock_guard lock(impl_->m_);
    impl_->retries_ = std::clamp(retries, 0, kMaxPinRetries);
}

std::vector<std::uint8_t> VirtualKey::AddCredential(Credential credential) {
    std::lock_guard lock(impl_->m_);
    return impl_->AddCredentialLocked(std::move(credential));
}

std::vector<Credential> VirtualKey::Credentials() const {
    std::lock_guard lock(impl_->m_);
    std::vector<Credential> out;
    for (const StoredCredential& s : impl_->credentials_) {
        if (s.resident) out.push_back(s.data);
    }
    return out;
}

void VirtualKey::ExpireResetWindow() {
    std::lock_guard lock(impl_->m_);
    impl_->powerUpTime_ = Clock::now() - impl_->options_.resetWindow - 1ms;
}

void VirtualKey::SetResponsive(bool responsive) {
    std::lock_guard lock(impl_->m_);
    impl_->responsive_ = responsive;
}

void VirtualKey::HangAfterNext(std::uint8_t ctapCommand) {
    std::lock_guard lock(impl_->m_);
    impl_->hangAfter_ = ctapCommand;
}

void VirtualKey::Touch() {
    {
        std::lock_guard lock(impl_->m_);
        ++impl_->latchedPresses_;
    }
    impl_->cv_.notify_all();
}

void VirtualKey::TouchAfter(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(impl_->m_);
        impl_->scheduledPresses_.push_back(Clock::now() + delay);
    }
    impl_->cv_.notify_all();
}

void VirtualKey::SetAutoTouch(std::optional<std::chrono::milliseconds> delay) {
    {
        std::lock_guard lock(impl_->m_);
        impl_->autoTouch_ = delay;
    }
    impl_->cv_.notify_all();
}

bool VirtualKey::IsWaitingForTouch() const {
    std::lock_guard lock(impl_->m_);
    return impl_->WaitingLocked();
}

bool VirtualKey::WaitForTouchRequest(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->m_);
    return impl_->cv_.wait_for(lock, timeout, [&] { return impl_->WaitingLocked(); });
}

bool VirtualKey::WaitUntilNotWaitingForTouch(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(impl_->m_);
    // In slices: a U2F wait ends by the host no longer asking, which nothing signals.
    while (impl_->WaitingLocked()) {
        if (Clock::now() >= deadline) return false;
        impl_->cv_.wait_until(lock, std::min(deadline, Clock::now() + 100ms));
    }
    return true;
}

KeyCounters VirtualKey::Counters() const {
    std::lock_guard lock(impl_->m_);
    KeyCounters c = impl_->counters_;
    c.pinRetries = impl_->retries_;
    c.pinAuthBlocked = impl_->authBlocked_;
    c.signCount = impl_->signCount_;
    return c;
}

void VirtualKey::PowerUp(ReportSink sink) {
    {
        std::lock_guard sinkLock(impl_->sinkMutex_);
        impl_->sink_ = std::move(sink);
    }
    std::lock_guard lock(impl_->m_);
    impl_->PowerUpLocked();
}

void VirtualKey::PowerDown() {
    {
        std::lock_guard lock(impl_->m_);
        impl_->powered_ = false;
        impl_->inbound_.clear();
        impl_->latchedPresses_ = 0;
        impl_->scheduledPresses_.clear();
    }
    impl_->cv_.notify_all();
    std::lock_guard sinkLock(impl_->sinkMutex_);
    impl_->sink_ = nullptr;
}

void VirtualKey::Receive(const std::uint8_t* report, std::size_t size) {
    if (size != 64) return;
    {
        std::lock_guard lock(impl_->m_);
        if (!impl_->powered_ || !impl_->responsive_) return;
        Report frame;
        std::copy(report, report + 64, frame.begin());
        impl_->inbound_.push_back(frame);
    }
    impl_->cv_.notify_all();
}

}  // namespace VeyraKeyManager::VirtualKeys
