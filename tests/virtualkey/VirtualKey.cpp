// What the key is (its profile), its power, and the public interface: what tests set and read.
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

// n is clamped to the size, so Left({1, 2, 3}, 5) returns all three bytes.
Bytes Left(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

Bytes FromText(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Returns nullptr when the key is missing or not a byte string. The pointer points into map and is
// valid only while map is.
const Bytes* BytesAt(const Cbor::Value& map, std::int64_t key) {
    const Cbor::Value* v = map.Find(key);
    return v != nullptr && v->IsBytes() ? &v->bytes : nullptr;
}

std::optional<std::string> OptionalText(const Cbor::Value& map, const std::string& key) {
    const Cbor::Value* v = map.Find(key);
    // Empty text counts as absent.
    if (v == nullptr || !v->IsText() || v->bytes.empty()) return std::nullopt;
    return v->Text();
}

// The PIN is kept as the first 16 bytes of its SHA-256. The temporary byte copy of the PIN is
// zeroed before returning; only the hash remains.
Bytes PinHash(std::string_view pin) {
    Bytes copy = FromText(pin);
    Bytes hash = Left(Crypto::Sha256(copy), 16);
    explicit_bzero(copy.data(), copy.size());
    return hash;
}

}  // namespace KeyBytes

namespace {

// The AAGUID is the first 16 bytes of SHA-256 over "virtual key " plus the profile's enum number,
// so a profile gets the same AAGUID on every run.
Bytes AaguidOf(KeyProfile profile) {
    Bytes aaguid = Crypto::Sha256(FromText("virtual key " + std::to_string(static_cast<int>(profile))));
    aaguid.resize(16);
    return aaguid;
}

}  // namespace

VirtualKey::Impl::Impl(KeyOptions options)
    : options_(std::move(options)), aaguid_(AaguidOf(options_.profile)) {
    if (options_.profile == KeyProfile::Kestu) {
        Credential marker;
        marker.rpId = "kestu-marker.corvalith.com";
        marker.rpName = "Kestu";
        // A fresh random user id is made for each key constructed.
        marker.userId = Crypto::Random(32);
        marker.userName = "kestu";
        credentials_.Add(std::move(marker));
    }
    // The worker thread is started last, after all state it reads in Run is set up.
    worker_ = std::thread([this] { Run(); });
}

VirtualKey::Impl::~Impl() {
    {
        std::lock_guard lock(mutex_);
        // stopping is set under the mutex and then notified, so a Run waiting on changed_ wakes
        // and sees it. The join must finish before the members the thread uses are destroyed.
        transport_.stopping = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool VirtualKey::Impl::IsCtap21() const {
    // Every profile except these three counts as 2.1, including BuiltInUv and Kestu.
    return options_.profile != KeyProfile::Ctap20 && options_.profile != KeyProfile::Ctap20WithoutPin &&
           options_.profile != KeyProfile::U2fOnly;
}

bool VirtualKey::Impl::HasBuiltInUv() const {
    return options_.profile == KeyProfile::BuiltInUv;
}

bool VirtualKey::Impl::IsFido2() const {
    return options_.profile != KeyProfile::U2fOnly;
}

// Drops pending getNextAssertion and enumeration state. Called with mutex_ held, as from PowerUp.
void VirtualKey::Impl::ForgetPendingLocked() {
    assertions_ = {};
    enumeration_ = {};
}

void VirtualKey::Impl::PowerUpLocked() {
    // Resetting since to now reopens the reset window.
    power_ = PowerState{.on = true, .since = Clock::now()};
    transport_.PowerUp();
    pin_.PowerUp();
    ForgetPendingLocked();
}

// ---------------- public interface ----------------
// Test-facing calls set and read a concern's fields directly, as a test sets a key up between
// commands.

VirtualKey::VirtualKey(KeyOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
VirtualKey::~VirtualKey() = default;

const KeyOptions& VirtualKey::Options() const {
    return impl_->options_;
}

void VirtualKey::SetPin(std::string_view pin) {
    std::lock_guard lock(impl_->mutex_);
    impl_->pin_.Set(pin.empty() ? std::nullopt : std::optional<Bytes>(PinHash(pin)));
}

bool VirtualKey::HasPin() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->pin_.hash.has_value();
}

bool VirtualKey::PinIs(std::string_view pin) const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->pin_.hash && Crypto::Equal(*impl_->pin_.hash, PinHash(pin));
}

void VirtualKey::SetPinRetries(int retries) {
    std::lock_guard lock(impl_->mutex_);
    // For example, 12 becomes kMaxPinRetries and -1 becomes 0.
    impl_->pin_.retries = std::clamp(retries, 0, kMaxPinRetries);
}

std::vector<std::uint8_t> VirtualKey::AddCredential(Credential credential) {
    std::lock_guard lock(impl_->mutex_);
    return impl_->credentials_.Add(std::move(credential));
}

std::vector<Credential> VirtualKey::Credentials() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->credentials_.Resident();
}

void VirtualKey::ExpireResetWindow() {
    std::lock_guard lock(impl_->mutex_);
    // With a 10000 ms window, since becomes now minus 10001 ms, so the window has already passed.
    impl_->power_.since = Clock::now() - impl_->options_.resetWindow - 1ms;
}

void VirtualKey::SetResponsive(bool responsive) {
    std::lock_guard lock(impl_->mutex_);
    impl_->transport_.responsive = responsive;
}

void VirtualKey::HangAfterNext(std::uint8_t ctapCommand) {
    std::lock_guard lock(impl_->mutex_);
    impl_->transport_.hangAfter = ctapCommand;
}

void VirtualKey::SetServingAnotherProgram(bool serving) {
    std::lock_guard lock(impl_->mutex_);
    impl_->transport_.servingAnotherProgram = serving;
}

void VirtualKey::ServeAnotherProgramAfterNext(std::uint8_t ctapCommand) {
    std::lock_guard lock(impl_->mutex_);
    impl_->transport_.busyAfter = ctapCommand;
}

void VirtualKey::Touch() {
    {
        std::lock_guard lock(impl_->mutex_);
        // Presses accumulate; two Touch calls serve two waits. The notify happens after the lock
        // is released, so a woken waiter can take the mutex at once.
        ++impl_->touch_.latchedPresses;
    }
    impl_->changed_.notify_all();
}

void VirtualKey::TouchAfter(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(impl_->mutex_);
        // Stores an absolute deadline. The notify wakes anything waiting on changed_ so the new
        // press is seen.
        impl_->touch_.scheduledPresses.push_back(Clock::now() + delay);
    }
    impl_->changed_.notify_all();
}

void VirtualKey::SetAutoTouch(std::optional<std::chrono::milliseconds> delay) {
    {
        std::lock_guard lock(impl_->mutex_);
        impl_->touch_.autoTouch = delay;
    }
    impl_->changed_.notify_all();
}

bool VirtualKey::IsWaitingForTouch() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->WaitingLocked();
}

bool VirtualKey::WaitForTouchRequest(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex_);
    // The predicate is checked before waiting, so this returns true at once if a wait already
    // runs, and false on timeout.
    return impl_->changed_.wait_for(lock, timeout, [&] { return impl_->WaitingLocked(); });
}

bool VirtualKey::WaitUntilNotWaitingForTouch(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(impl_->mutex_);
    // In slices: a U2F wait ends by the host no longer asking, which nothing signals.
    while (impl_->WaitingLocked()) {
        if (Clock::now() >= deadline) return false;
        // For example, a 250 ms timeout rechecks at about 100, 200 and 250 ms.
        impl_->changed_.wait_until(lock, std::min(deadline, Clock::now() + 100ms));
    }
    return true;
}

KeyCounters VirtualKey::Counters() const {
    std::lock_guard lock(impl_->mutex_);
    // A copy taken under the lock. PIN and signature counts are read from their own concerns at
    // call time; the rest come from counters_.
    KeyCounters c = impl_->counters_;
    c.pinRetries = impl_->pin_.retries;
    c.pinAuthBlocked = impl_->pin_.authBlocked;
    c.signCount = impl_->credentials_.signCount;
    return c;
}

void VirtualKey::PowerUp(ReportSink sink) {
    {
        // The sink is swapped under out_.mutex, separately from mutex_; the two locks are never
        // held together here.
        std::lock_guard sinkLock(impl_->out_.mutex);
        impl_->out_.sink = std::move(sink);
    }
    std::lock_guard lock(impl_->mutex_);
    impl_->PowerUpLocked();
}

void VirtualKey::PowerDown() {
    {
        std::lock_guard lock(impl_->mutex_);
        // Queued reports and unused or scheduled presses are discarded, so nothing carries over to
        // the next power-up. The sink is cleared only after mutex_ is released.
        impl_->power_.on = false;
        impl_->transport_.inbound.clear();
        impl_->touch_.ForgetPresses();
    }
    impl_->changed_.notify_all();
    std::lock_guard sinkLock(impl_->out_.mutex);
    impl_->out_.sink = nullptr;
}

void VirtualKey::Receive(const std::uint8_t* report, std::size_t size) {
    // Reports that are not exactly 64 bytes are dropped without an answer.
    if (size != 64) return;
    Report frame;
    std::copy(report, report + 64, frame.begin());
    impl_->Receive(frame);
}

}  // namespace VeyraKeyManager::VirtualKeys
