// Touch verification over fake sessions: who is probed, what is recorded, and the
// outcome of every way the wait can end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServicesTestSupport.h"
#include "native/CoreErrors.h"
#include "native/FidoErrorMapper.h"
#include "native/FidoErrorText.h"
#include "services/FidoPresenceService.h"

namespace VeyraKeyManager::Tests {
namespace {

using Core::Kestu::KestuKeyDetector;
using Core::Kestu::KestuKeyRegistry;
using Core::Kestu::KestuKeyStatus;
using Core::Services::FidoPresenceService;
using Core::Services::LogLevel;
using N::Interop::FidoNativeError;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;

// The enumerator entry and the factory key share this path. Attach sets the product name per test.
constexpr const char* kPath = "/dev/hidraw1@0003:3A7D:0201.0001";

// The service gets the logger, factory and enumerator. key stays null until Attach registers it.
class FidoPresenceServiceTest : public RegistryCleanTest {
protected:
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FakeSessionFactory> factory = std::make_shared<FakeSessionFactory>();
    std::shared_ptr<FakeEnumerator> enumerator = std::make_shared<FakeEnumerator>();
    FidoPresenceService service{logger, factory, enumerator};
    std::shared_ptr<NiceSession> key;

    // The enumerator gets a single entry with this product name, and a session is registered for
    // the path. The tests show that the product name decides whether the key is probed: "Plain
    // Key" is not, "VeyraKey" is.
    void Attach(const std::string& product) {
        enumerator->Entries = {Entry(kPath, product)};
        key = factory->AddKey(kPath);
    }
};

TEST_F(FidoPresenceServiceTest, PlainKeyIsNotProbedAndATouchUnlocksIt) {
    Attach("Plain Key");
    // The key is never probed, and the 30000 ms limit reaches WaitForTouch unchanged.
    EXPECT_CALL(*key, GetAssertion(_, _, _)).Times(0);
    EXPECT_CALL(*key, WaitForTouch(30000, _)).WillOnce(Return(0));
    EXPECT_CALL(*key, Dispose()).Times(1);
    const auto outcome = service.VerifyTouchAsync(kPath, 30000).get();
    EXPECT_TRUE(outcome.IsSuccess());
    EXPECT_FALSE(outcome.IsKestuKey);
    // The session is opened with -1.
    EXPECT_EQ(factory->Opens().at(0).second, -1);
    EXPECT_EQ(logger->WithTemplate("等待使用者觸碰裝置：{Path}").size(), 1u);
    EXPECT_EQ(logger->WithTemplate("觸碰驗證成功：{Path}").size(), 1u);
}

TEST_F(FidoPresenceServiceTest, WaitEndingWithoutATouchFailsWithItsStatus) {
    Attach("Plain Key");
    // Each non-zero wait status fails the outcome, and its error is FidoErrorMapper's mapping of
    // that status. The statuses tried are the time-out 0x3A, the stop 0x2D and an arbitrary 9.
    for (const int32_t rc : {0x3A, 0x2D, 9}) {
        SCOPED_TRACE(rc);
        EXPECT_CALL(*key, WaitForTouch(_, _)).WillOnce(Return(rc));
        const auto outcome = service.VerifyTouchAsync(kPath, 1000).get();
        EXPECT_FALSE(outcome.IsSuccess());
        EXPECT_FALSE(outcome.IsKestuKey);
        EXPECT_EQ(outcome.Result.Error(), N::Interop::FidoErrorMapper::ToNativeError(rc));
    }
    const auto warnings = logger->WithTemplate("觸碰驗證失敗，rc={Rc}，Path={Path}");
    ASSERT_EQ(warnings.size(), 3u);
    // Rc is logged in decimal, so 0x3A appears as "58".
    EXPECT_EQ(warnings[0].Values.at("Rc"), "58");
}

TEST_F(FidoPresenceServiceTest, KestuKeyIsRefusedWithoutWaitingForATouch) {
    Attach("VeyraKey Pro");
    ON_CALL(*key, GetAssertion(_, _, _))
        .WillByDefault(Invoke(AnswerAssertion(0, {KestuKeyDetector::MarkerUserIdLength})));
    EXPECT_CALL(*key, WaitForTouch(_, _)).Times(0);
    const auto outcome = service.VerifyTouchAsync(kPath, 30000).get();
    EXPECT_TRUE(outcome.IsKestuKey);
    EXPECT_TRUE(outcome.Result.IsSuccess());
    // The inner Result succeeds but the outcome fails. The refusal is carried by IsKestuKey, not
    // by an error code.
    EXPECT_FALSE(outcome.IsSuccess());
    // The verdict is stored in KestuKeyRegistry under the path.
    EXPECT_EQ(KestuKeyRegistry::Get(kPath), KestuKeyStatus::KestuKey);
    const auto warnings = logger->WithTemplate("偵測到 KESTU key，拒絕使用：{Path}");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].Level, LogLevel::Warning);
}

// Registry matrix for the touch verification: which recorded verdicts save the probe,
// and which verdicts it records.
TEST_F(FidoPresenceServiceTest, RegistryRules) {
    // Each case sets the verdict seeded into the registry, the status of the silent probe, an
    // optional status for a probe with presence, whether any probe is expected, and the verdict
    // expected afterwards.
    struct Case {
        const char* name;
        std::optional<KestuKeyStatus> known;
        int32_t silent;
        std::optional<int32_t> touchAttempt;
        bool probed;
        std::optional<KestuKeyStatus> recorded;
    };
    // Take "unconfirmed" as an example. The registry holds Unconfirmed and the silent probe
    // returns 0x2B. A second probe with presence returns 0x2E, so the calls seen are {false, true}
    // and NotKestuKey is recorded.
    const Case cases[] = {
        {"known plain key is not probed",
         KestuKeyStatus::NotKestuKey,
         0,
         {},
         false,
         KestuKeyStatus::NotKestuKey},
        {"unconfirmed is probed again with touch", KestuKeyStatus::Unconfirmed, 0x2B, 0x2E, true,
         KestuKeyStatus::NotKestuKey},
        {"known Kestu key is probed again",
         KestuKeyStatus::KestuKey,
         0x2E,
         {},
         true,
         KestuKeyStatus::NotKestuKey},
        {"undecided probe is not recorded", std::nullopt, 0x2B, 0x3A, true, std::nullopt},
        {"no credentials is recorded", std::nullopt, 0x2E, {}, true, KestuKeyStatus::NotKestuKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the registry and re-attaching per case keeps verdicts and mock expectations
        // from leaking between cases.
        KestuKeyRegistry::ClearForTesting();
        Attach("VeyraKey");
        if (c.known) KestuKeyRegistry::Set(kPath, *c.known);
        std::vector<bool> presence;
        ON_CALL(*key, GetAssertion(_, _, _))
            .WillByDefault(Invoke(
                [&](const N::AssertionRequest& r, std::vector<N::AssertionResult>& out, std::stop_token t) {
                    presence.push_back(r.UserPresence);
                    // The returned status follows the request's UserPresence flag. A probe with
                    // presence and no touchAttempt given answers 0.
                    return AnswerAssertion(r.UserPresence ? c.touchAttempt.value_or(0) : c.silent)(r, out, t);
                }));
        // The touch is still awaited once in every case, including the undecided one.
        EXPECT_CALL(*key, WaitForTouch(_, _)).WillOnce(Return(0));
        const auto outcome = service.DoVerify(kPath, 5000, {});
        EXPECT_TRUE(outcome.IsSuccess()) << "an undecided key can still be unlocked";
        std::vector<bool> expectedPresence;
        // The expected sequence is a silent probe first, if the key is probed at all, then a probe
        // with presence, if one is given.
        if (c.probed) expectedPresence.push_back(false);
        if (c.touchAttempt) expectedPresence.push_back(true);
        EXPECT_EQ(presence, expectedPresence);
        EXPECT_EQ(KestuKeyRegistry::Get(kPath), c.recorded);
    }
}

TEST_F(FidoPresenceServiceTest, NonFido2KeyAndNonCandidatePathAreNotProbed) {
    Attach("VeyraKey");
    // With IsFido2 false the key is not probed, even under a product name that is otherwise
    // probed.
    ON_CALL(*key, IsFido2()).WillByDefault(Return(false));
    EXPECT_CALL(*key, GetAssertion(_, _, _)).Times(0);
    EXPECT_TRUE(service.DoVerify(kPath, 100, {}).IsSuccess());

    FidoPresenceService withoutEnumerator(logger, factory, nullptr);
    ON_CALL(*key, IsFido2()).WillByDefault(Return(true));
    enumerator->Entries = {Entry(kPath, "Plain")};
    // This call uses the enumerator-backed service, which lists "Plain" and so does not probe.
    EXPECT_TRUE(service.DoVerify(kPath, 100, {}).IsSuccess());
    ::testing::Mock::VerifyAndClearExpectations(key.get());

    EXPECT_CALL(*key, GetAssertion(_, _, _)).WillOnce(Invoke(AnswerAssertion(0x2E)));
    // withoutEnumerator has no entries to check, so it probes the same path the other service
    // skipped.
    EXPECT_TRUE(withoutEnumerator.DoVerify(kPath, 100, {}).IsSuccess()) << "every key is a candidate then";
}

TEST_F(FidoPresenceServiceTest, CancellationPassesOnAndOtherFailuresBecomeOutcomes) {
    Attach("VeyraKey");
    std::stop_source source;
    // The probe itself stops the token. The stop surfaces as FidoOperationCancelled thrown from
    // get() instead of an outcome. WaitForTouch is never reached, but the session is still
    // disposed once.
    ON_CALL(*key, GetAssertion(_, _, _)).WillByDefault(Invoke([&](auto&, auto&, auto) {
        source.request_stop();
        return 0x2E;
    }));
    EXPECT_CALL(*key, WaitForTouch(_, _)).Times(0);
    EXPECT_CALL(*key, Dispose()).Times(1);
    EXPECT_THROW(service.VerifyTouchAsync(kPath, 1000, source.get_token()).get(), N::FidoOperationCancelled);
    ::testing::Mock::VerifyAndClearExpectations(key.get());
    // BehaveAsPlainKey resets the fake after the cleared expectations, before the next scenario.
    key->BehaveAsPlainKey();

    // An exception from the probe is turned into an Unknown outcome with the prefix and what(),
    // plus one log event.
    ON_CALL(*key, GetAssertion(_, _, _)).WillByDefault(Invoke([](auto&, auto&, auto) -> int32_t {
        throw std::runtime_error("no assertion binding");
    }));
    auto outcome = service.DoVerify(kPath, 1000, {});
    EXPECT_EQ(outcome.Result.Error(), FidoNativeError::Unknown);
    EXPECT_EQ(outcome.Result.UserMessage(), "操作發生例外：no assertion binding");
    EXPECT_EQ(logger->WithTemplate("觸碰驗證例外，Path={Path}").size(), 1u);

    // An open failure with -7 is not a KestuKey outcome. Its detail is the text for -7, and one
    // error event carries the failure.
    factory->FailOpen(kPath, -7);
    outcome = service.DoVerify(kPath, 1000, {});
    EXPECT_FALSE(outcome.IsKestuKey);
    EXPECT_EQ(outcome.Result.TechnicalDetail(), N::FidoErrorText::GetErrorString(-7));
    const auto errors = logger->WithTemplate("觸碰驗證 native 失敗，Path={Path}");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].HasFailure);
}

TEST_F(FidoPresenceServiceTest, AlreadyCancelledTokenOpensNothing) {
    Attach("Plain");
    std::stop_source source;
    source.request_stop();
    // A token that is already stopped makes DoVerify throw before any session is opened, so Opens
    // stays empty.
    EXPECT_THROW(service.DoVerify(kPath, 1000, source.get_token()), N::FidoOperationCancelled);
    EXPECT_TRUE(factory->Opens().empty());
}

}  // namespace
}  // namespace VeyraKeyManager::Tests
