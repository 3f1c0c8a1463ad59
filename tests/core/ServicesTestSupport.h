// Fakes for the service tests: a recording logger, a scriptable device session (gmock),
// a session factory that hands out forwarding sessions and an enumerator.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "native/FidoException.h"
#include "native/IFidoDeviceEnumerator.h"
#include "native/IFidoDeviceSession.h"
#include "native/IFidoDeviceSessionFactory.h"
#include "services/FidoDeviceInfo.h"
#include "services/KestuKeyDetector.h"
#include "services/KestuKeyRegistry.h"
#include "services/KnownDeviceRows.h"
#include "services/Logger.h"

namespace VeyraKeyManager::Tests {

namespace Svc = Core::Services;
namespace N = Native;

// Keeps every event; texts of attached failures are kept as their full text.
class RecordingLogger final : public Svc::ILogger {
public:
    // One logged event flattened for assertions: its level, the raw template, the named values
    // looked up by name, whether a failure was attached, and the message as rendered at write
    // time.
    struct Entry {
        Svc::LogLevel Level;
        std::string Template;
        // Filled in the order the event lists its values, so a name that appears twice keeps the
        // value written last.
        std::map<std::string, std::string> Values;
        // Only records whether the event carried a failure, through its bool conversion; the
        // failure object itself is not kept.
        bool HasFailure = false;
        std::string Rendered;
    };

    // The entry is built and rendered before the lock is taken, so only the append is serialised
    // between writer threads. Because the method is noexcept, an exception thrown while rendering
    // or copying ends the process instead of reaching the caller.
    void Write(const Svc::LogEvent& event) noexcept override {
        Entry entry{
            event.Level, event.MessageTemplate, {}, static_cast<bool>(event.Failure), event.RenderMessage()};
        for (const Svc::LogValue& value : event.Values) entry.Values[value.Name] = value.Value;
        std::lock_guard guard(mutex_);
        entries_.push_back(std::move(entry));
    }

    // Returns a copy taken under the lock, so tests can walk it while service threads keep
    // logging.
    std::vector<Entry> Entries() const {
        std::lock_guard guard(mutex_);
        return entries_;
    }

    // Compares the unrendered template exactly, so a check does not depend on the values
    // substituted into it. It scans a snapshot from Entries, so it never holds the lock itself.
    std::vector<Entry> WithTemplate(const std::string& messageTemplate) const {
        std::vector<Entry> matching;
        for (const Entry& entry : Entries()) {
            if (entry.Template == messageTemplate) matching.push_back(entry);
        }
        return matching;
    }

    // Every rendered message, one per line, for checks that a secret never appears.
    std::string AllText() const {
        // Each rendered message is followed by a newline; with no entries the result is an empty
        // string.
        std::string text;
        for (const Entry& entry : Entries()) text += entry.Rendered + "\n";
        return text;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

class MockSession : public N::IFidoDeviceSession {
public:
    MOCK_METHOD(void, Dispose, (), (noexcept, override));
    MOCK_METHOD(bool, IsFido2, (), (override));
    MOCK_METHOD(bool, IsWinHello, (), (override));
    MOCK_METHOD(bool, SupportsCredman, (), (override));
    MOCK_METHOD(bool, SupportsPin, (), (override));
    MOCK_METHOD(bool, HasPin, (), (override));
    MOCK_METHOD(bool, SupportsUv, (), (override));
    MOCK_METHOD(std::optional<N::CborInfo>, GetCborInfo, (), (override));
    MOCK_METHOD(int32_t, SetPin, (const N::Security::SecurePin&, const N::Security::SecurePin*), (override));
    MOCK_METHOD(int32_t, GetRetryCount, (int32_t&), (override));
    MOCK_METHOD(int32_t, GetCredmanMetadata, (const N::Security::SecurePin*, int64_t&, int64_t&), (override));
    // Return types that contain a comma must be wrapped in parentheses for MOCK_METHOD to parse
    // them.
    MOCK_METHOD((std::pair<std::vector<N::RelyingPartyEntry>, int32_t>), EnumerateRps,
                (const N::Security::SecurePin*), (override));
    MOCK_METHOD((std::pair<std::vector<N::RkData>, int32_t>), EnumerateRks,
                (const std::string&, const N::Security::SecurePin*), (override));
    MOCK_METHOD(int32_t, DeleteCredential, (const std::vector<uint8_t>&, const N::Security::SecurePin*),
                (override));
    MOCK_METHOD(int32_t, RenameCredential,
                (const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::optional<std::string>&,
                 const std::string&, const N::Security::SecurePin*),
                (override));
    MOCK_METHOD(int32_t, Reset, (int32_t, std::stop_token), (override));
    MOCK_METHOD(void, CancelPending, (), (noexcept, override));
    MOCK_METHOD(int32_t, WaitForTouch, (int32_t, std::stop_token), (override));
    MOCK_METHOD(int32_t, GetAssertion,
                (const N::AssertionRequest&, std::vector<N::AssertionResult>&, std::stop_token), (override));

    // A plain FIDO2 key: FIDO2, PIN support, credential management, no PIN set.
    void BehaveAsPlainKey() {
        using ::testing::Return;
        // ON_CALL only sets defaults and creates no expectations, so a test can still override any
        // of these with EXPECT_CALL or a later ON_CALL.
        ON_CALL(*this, IsFido2()).WillByDefault(Return(true));
        ON_CALL(*this, IsWinHello()).WillByDefault(Return(false));
        ON_CALL(*this, SupportsCredman()).WillByDefault(Return(true));
        ON_CALL(*this, SupportsPin()).WillByDefault(Return(true));
        ON_CALL(*this, HasPin()).WillByDefault(Return(false));
        ON_CALL(*this, SupportsUv()).WillByDefault(Return(false));
        // Yields an engaged optional holding a default-constructed CborInfo, not an empty
        // optional.
        ON_CALL(*this, GetCborInfo()).WillByDefault(Return(N::CborInfo{}));
    }
};

using NiceSession = ::testing::NiceMock<MockSession>;

// Hands the session's calls to a mock the test keeps; destroying it disposes the mock.
class ForwardingSession final : public N::IFidoDeviceSession {
public:
    // Holds shared ownership, so the mock outlives this session even after the test or the factory
    // drops its own pointer.
    explicit ForwardingSession(std::shared_ptr<MockSession> target) : target_(std::move(target)) {}
    // Destruction also calls Dispose on the mock. A session that is disposed explicitly and then
    // destroyed therefore reports Dispose twice, which matters to tests that count Dispose calls.
    ~ForwardingSession() override { target_->Dispose(); }

    // Each override below only passes its arguments through unchanged and returns the mock's
    // answer.
    void Dispose() noexcept override { target_->Dispose(); }
    bool IsFido2() override { return target_->IsFido2(); }
    bool IsWinHello() override { return target_->IsWinHello(); }
    bool SupportsCredman() override { return target_->SupportsCredman(); }
    bool SupportsPin() override { return target_->SupportsPin(); }
    bool HasPin() override { return target_->HasPin(); }
    bool SupportsUv() override { return target_->SupportsUv(); }
    std::optional<N::CborInfo> GetCborInfo() override { return target_->GetCborInfo(); }
    int32_t SetPin(const N::Security::SecurePin& newPin, const N::Security::SecurePin* currentPin) override {
        return target_->SetPin(newPin, currentPin);
    }
    int32_t GetRetryCount(int32_t& retries) override { return target_->GetRetryCount(retries); }
    int32_t GetCredmanMetadata(const N::Security::SecurePin* pin, int64_t& existing,
                               int64_t& remaining) override {
        return target_->GetCredmanMetadata(pin, existing, remaining);
    }
    std::pair<std::vector<N::RelyingPartyEntry>, int32_t> EnumerateRps(
        const N::Security::SecurePin* pin) override {
        return target_->EnumerateRps(pin);
    }
    std::pair<std::vector<N::RkData>, int32_t> EnumerateRks(const std::string& rpId,
                                                            const N::Security::SecurePin* pin) override {
        return target_->EnumerateRks(rpId, pin);
    }
    int32_t DeleteCredential(const std::vector<uint8_t>& id, const N::Security::SecurePin* pin) override {
        return target_->DeleteCredential(id, pin);
    }
    int32_t RenameCredential(const std::vector<uint8_t>& id, const std::vector<uint8_t>& userId,
                             const std::optional<std::string>& userName, const std::string& displayName,
                             const N::Security::SecurePin* pin) override {
        return target_->RenameCredential(id, userId, userName, displayName, pin);
    }
    int32_t Reset(int32_t timeoutMs, std::stop_token token) override {
        return target_->Reset(timeoutMs, token);
    }
    void CancelPending() noexcept override { target_->CancelPending(); }
    int32_t WaitForTouch(int32_t timeoutMs, std::stop_token token) override {
        return target_->WaitForTouch(timeoutMs, token);
    }
    int32_t GetAssertion(const N::AssertionRequest& request, std::vector<N::AssertionResult>& results,
                         std::stop_token token) override {
        return target_->GetAssertion(request, results, token);
    }

private:
    // The same mock that the factory keeps for this path and that AddKey returned to the test.
    std::shared_ptr<MockSession> target_;
};

// Opens forwarding sessions onto the mocks registered per path; a path can be made to
// fail opening with a status code, as a busy gate (9) or libfido2's open failure does.
class FakeSessionFactory final : public N::IFidoDeviceSessionFactory {
public:
    // Gives the new mock the plain-key defaults, then registers it under the path, replacing any
    // earlier mock for that path. Sessions opened before the replacement keep forwarding to the
    // old mock.
    std::shared_ptr<NiceSession> AddKey(const std::string& path) {
        auto session = std::make_shared<NiceSession>();
        session->BehaveAsPlainKey();
        std::lock_guard guard(mutex_);
        sessions_[path] = session;
        return session;
    }

    // Registered failures are checked before registered keys in Open, so a path that has both
    // always fails. Nothing shown here removes an entry once it is set.
    void FailOpen(const std::string& path, int32_t code) {
        std::lock_guard guard(mutex_);
        openFailures_[path] = code;
    }

    // Records every attempt, including ones that then throw, before looking at failures and keys.
    // Each successful open wraps the same per-path mock in a new ForwardingSession, so all opens
    // of one path share one script. The lock_guard releases the mutex while the exception unwinds.
    std::unique_ptr<N::IFidoDeviceSession> Open(const std::string& path, int32_t gateTimeoutMs) override {
        std::lock_guard guard(mutex_);
        opens_.emplace_back(path, gateTimeoutMs);
        if (const auto failure = openFailures_.find(path); failure != openFailures_.end()) {
            // Code 9 selects one message text and every other code the other; the path is appended
            // to either.
            const std::string text = failure->second == 9 ? "裝置忙碌中，無法開啟 " : "無法開啟裝置 ";
            throw N::FidoException(failure->second, text + path);
        }
        const auto session = sessions_.find(path);
        // A path that was never added fails with status -1.
        if (session == sessions_.end()) throw N::FidoException(-1, "無法開啟裝置 " + path);
        return std::make_unique<ForwardingSession>(session->second);
    }

    // (path, gate time-out) of every open attempt, in order.
    std::vector<std::pair<std::string, int32_t>> Opens() const {
        // Copied under the lock, like the logger's entries.
        std::lock_guard guard(mutex_);
        return opens_;
    }

    // True even for attempts that threw, since Open logs the attempt before deciding whether it
    // fails.
    bool WasOpened(const std::string& path) const {
        const auto opens = Opens();
        return std::any_of(opens.begin(), opens.end(), [&](const auto& open) { return open.first == path; });
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<NiceSession>> sessions_;
    std::map<std::string, int32_t> openFailures_;
    std::vector<std::pair<std::string, int32_t>> opens_;
};

// Tests set the public fields directly. With Throws set, every enumeration throws
// std::runtime_error; otherwise each call returns a copy of Entries.
class FakeEnumerator final : public N::IFidoDeviceEnumerator {
public:
    std::vector<N::DeviceEntry> Entries;
    bool Throws = false;

    std::vector<N::DeviceEntry> EnumerateDevicePaths() override {
        if (Throws) throw std::runtime_error("device list unavailable");
        return Entries;
    }
};

// Passes the string's bytes unchanged, without a terminating NUL; the string only has to live for
// the duration of the call.
inline N::Security::SecurePin Pin(const std::string& text) {
    return N::Security::SecurePin::FromUtf8Bytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Vendor and product ids are fixed, so devices built here differ only in path, product name and
// manufacturer.
inline N::DeviceEntry Entry(std::string path, std::string product = "Simulated Key",
                            std::string manufacturer = "Simulator") {
    N::DeviceEntry entry;
    entry.Path = std::move(path);
    entry.ProductName = std::move(product);
    entry.Manufacturer = std::move(manufacturer);
    entry.VendorId = 0x1209;
    entry.ProductId = 1;
    return entry;
}

// An assertion answer for GetAssertion: status plus one assertion per user-id length.
inline auto AnswerAssertion(int32_t status, std::vector<size_t> userIdLengths = {}) {
    // Captures status and lengths by value, so the action stays valid after this function returns
    // and can be reused for many calls.
    return [status, userIdLengths](const N::AssertionRequest&, std::vector<N::AssertionResult>& results,
                                   std::stop_token) {
        // Results are cleared even on failure so that callers never see stale entries. Only status
        // 0 adds results: AnswerAssertion(0, {20, 32}) gives two results with credential id
        // {1,2,3} and user ids of 20 and 32 bytes of 0x5A. A non-zero status gives an empty list
        // whatever lengths were passed.
        results.clear();
        if (status == 0) {
            for (const size_t length : userIdLengths) {
                N::AssertionResult result;
                result.CredentialId = {1, 2, 3};
                result.UserId.assign(length, 0x5A);
                results.push_back(result);
            }
        }
        return status;
    };
}

// The paths of a device list, in its order.
inline std::vector<std::string> Paths(const std::vector<Core::Models::FidoDeviceInfo>& devices) {
    // Keeps the list's order, so tests can compare order as well as membership.
    std::vector<std::string> paths;
    for (const Core::Models::FidoDeviceInfo& device : devices) paths.push_back(device.Path);
    return paths;
}

// Forgets every key the core has seen: the Kestu decisions and the rows of earlier listings.
inline void ForgetKnownKeys() {
    // Both are cleared through static calls, so their state lives beyond a single test object and
    // carries over between tests unless it is cleared.
    Core::Kestu::KestuKeyRegistry::ClearForTesting();
    Core::Services::KnownDeviceRows::ClearForTesting();
}

// Starts every test with an empty Kestu registry.
class RegistryCleanTest : public ::testing::Test {
protected:
    // Clearing in both SetUp and TearDown means a test starts clean whatever ran before it and
    // leaves nothing for fixtures that do not clear.
    void SetUp() override { ForgetKnownKeys(); }
    void TearDown() override { ForgetKnownKeys(); }
};

}  // namespace VeyraKeyManager::Tests
