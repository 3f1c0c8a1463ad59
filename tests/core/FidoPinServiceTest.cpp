// PIN service over fake sessions: results, log events and what is passed to the key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServicesTestSupport.h"
#include "native/FidoErrorText.h"
#include "services/FidoPinService.h"

namespace VeyraKeyManager::Tests {
namespace {

using Core::Services::FidoPinService;
using Core::Services::LogLevel;
using N::Interop::FidoNativeError;
using N::Security::SecurePin;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Eq;
using ::testing::IsNull;
using ::testing::Return;
using ::testing::SetArgReferee;

// Each test builds a new logger, a new factory and a service over both. Members initialise in
// declaration order, so logger and factory exist before the service takes them. The key is
// registered on the factory for "/dev/hidraw1".
class FidoPinServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<FakeSessionFactory> factory = std::make_shared<FakeSessionFactory>();
    FidoPinService service{logger, factory};
    std::shared_ptr<NiceSession> key = factory->AddKey("/dev/hidraw1");
};

TEST_F(FidoPinServiceTest, SetPinPassesNoCurrentPinAndSucceeds) {
    const SecurePin newPin = Pin("246810");
    // Ref(newPin) matches only the caller's own object, not a copy. IsNull checks that setting a
    // first PIN passes no current PIN.
    EXPECT_CALL(*key, SetPin(::testing::Ref(newPin), IsNull())).WillOnce(Return(0));
    // The session is disposed exactly once after the operation.
    EXPECT_CALL(*key, Dispose()).Times(1);

    const auto result = service.SetPinAsync("/dev/hidraw1", newPin).get();
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.Error(), FidoNativeError::Ok);
    // On success the user message is empty and there is no technical detail.
    EXPECT_EQ(result.UserMessage(), "");
    EXPECT_FALSE(result.TechnicalDetail().has_value());
    // The key is opened once, with the requested path and -1.
    EXPECT_EQ(factory->Opens(), (std::vector<std::pair<std::string, int32_t>>{{"/dev/hidraw1", -1}}));

    const auto events = logger->WithTemplate("PIN 操作成功（{Op}）裝置 {Path}");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Level, LogLevel::Information);
    EXPECT_EQ(events[0].Values.at("Op"), "SetPin");
    EXPECT_EQ(events[0].Values.at("Path"), "/dev/hidraw1");
    // The PIN digits appear nowhere in the logged text.
    EXPECT_EQ(logger->AllText().find("246810"), std::string::npos);
}

TEST_F(FidoPinServiceTest, ChangePinPassesCurrentPinSecond) {
    const SecurePin current = Pin("1234");
    const SecurePin next = Pin("5678");
    // Eq(&current) compares addresses, so the caller's current PIN object itself must arrive as
    // the second argument.
    EXPECT_CALL(*key, SetPin(::testing::Ref(next), Eq(&current))).WillOnce(Return(0));
    EXPECT_TRUE(service.ChangePinAsync("/dev/hidraw1", current, next).get().IsSuccess());
    ASSERT_EQ(logger->WithTemplate("PIN 操作成功（{Op}）裝置 {Path}").at(0).Values.at("Op"), "ChangePin");
    // Both PINs are still non-empty after the call, so the service leaves their lifetime to the
    // caller.
    EXPECT_FALSE(current.IsEmpty()) << "the service does not dispose the caller's PINs";
    EXPECT_FALSE(next.IsEmpty());
}

TEST_F(FidoPinServiceTest, DeviceRefusalsBecomeResultsWithOneWarning) {
    struct Case {
        int32_t rc;
        FidoNativeError kind;
    };
    // Each row pairs a device status with the FidoNativeError kind the result must carry. For
    // example, 0x31 gives PinInvalid and 0x3A gives ActionTimeout.
    const Case cases[] = {{0x31, FidoNativeError::PinInvalid},
                          {0x37, FidoNativeError::PinPolicyViolation},
                          {0x34, FidoNativeError::PinAuthBlocked},
                          {0x3A, FidoNativeError::ActionTimeout}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        // Each case gets its own logger, so the counts below cover one case only. The factory and
        // key are shared, so the ON_CALL below replaces the previous row's return value.
        auto log = std::make_shared<RecordingLogger>();
        FidoPinService pins(log, factory);
        ON_CALL(*key, SetPin(_, _)).WillByDefault(Return(c.rc));
        const SecurePin current = Pin("1234");
        const SecurePin next = Pin("5678");
        const auto result = pins.ChangePinAsync("/dev/hidraw1", current, next).get();
        EXPECT_FALSE(result.IsSuccess());
        EXPECT_EQ(result.Error(), c.kind);
        // The technical detail is FidoErrorText's text for the raw status.
        EXPECT_EQ(result.TechnicalDetail(), N::FidoErrorText::GetErrorString(c.rc));
        const auto warnings = log->WithTemplate("fido_dev_set_pin 回傳 {Code} 裝置 {Path}");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].Level, LogLevel::Warning);
        // Code is logged as a decimal string, so 0x31 appears as "49".
        EXPECT_EQ(warnings[0].Values.at("Code"), std::to_string(c.rc));
        // The warning is the only entry. A refusal logs no success event and no error event.
        EXPECT_EQ(log->Entries().size(), 1u);
    }
}

TEST_F(FidoPinServiceTest, EmptyNewPinIsLeftToTheKey) {
    // A default SecurePin is empty. The service still sends it, and the key's 0x37 becomes
    // PinPolicyViolation.
    const SecurePin empty;
    EXPECT_CALL(*key, SetPin(::testing::Ref(empty), IsNull())).WillOnce(Return(0x37));
    const auto result = service.SetPinAsync("/dev/hidraw1", empty).get();
    EXPECT_EQ(result.Error(), FidoNativeError::PinPolicyViolation);
}

TEST_F(FidoPinServiceTest, OpenFailureAndUnexpectedFailureBecomeResults) {
    // Opening "/dev/missing" fails with -7. The result is Unknown, its detail is the text for -7,
    // and one Error event carries the failure.
    factory->FailOpen("/dev/missing", -7);
    const SecurePin pin = Pin("1234");
    const auto openFailed = service.SetPinAsync("/dev/missing", pin).get();
    EXPECT_EQ(openFailed.Error(), FidoNativeError::Unknown);
    EXPECT_EQ(openFailed.TechnicalDetail(), N::FidoErrorText::GetErrorString(-7));
    auto errors = logger->WithTemplate("PIN 操作（native）失敗，裝置 {Path}");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Level, LogLevel::Error);
    EXPECT_TRUE(errors[0].HasFailure);

    // A throwing SetPin does not escape the call. The result is Unknown, and its message is the
    // fixed prefix followed by the exception's what().
    ON_CALL(*key, SetPin(_, _)).WillByDefault([](auto&, auto*) -> int32_t {
        throw std::runtime_error("gone");
    });
    // Dispose still runs once when SetPin throws.
    EXPECT_CALL(*key, Dispose()).Times(1);
    const auto thrown = service.SetPinAsync("/dev/hidraw1", pin).get();
    EXPECT_EQ(thrown.Error(), FidoNativeError::Unknown);
    EXPECT_EQ(thrown.UserMessage(), "操作發生例外：gone");
    errors = logger->WithTemplate("PIN 操作發生例外，裝置 {Path}");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].HasFailure);
}

TEST_F(FidoPinServiceTest, RetryCountCarriesTheCountOrZeroWithTheError) {
    // SetArgReferee<0> writes the count into GetRetryCount's out parameter before the status is
    // returned. A count of 0 with status 0 is still a success.
    EXPECT_CALL(*key, GetRetryCount(_)).WillOnce(DoAll(SetArgReferee<0>(0), Return(0)));
    auto result = service.GetRetryCountAsync("/dev/hidraw1").get();
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.Value(), 0);

    EXPECT_CALL(*key, GetRetryCount(_)).WillOnce(DoAll(SetArgReferee<0>(8), Return(0)));
    EXPECT_EQ(service.GetRetryCountAsync("/dev/hidraw1").get().Value(), 8);

    // With a non-zero status the written 5 is discarded. Value reports 0 and the error comes from
    // the status.
    EXPECT_CALL(*key, GetRetryCount(_)).WillOnce(DoAll(SetArgReferee<0>(5), Return(0x31)));
    result = service.GetRetryCountAsync("/dev/hidraw1").get();
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.Value(), 0);
    EXPECT_EQ(result.Error(), FidoNativeError::PinInvalid);
    const auto warnings = logger->WithTemplate("fido_dev_get_retry_count 回傳 {Code} 裝置 {Path}");
    ASSERT_EQ(warnings.size(), 1u);
    // "49" is 0x31 written in decimal.
    EXPECT_EQ(warnings[0].Values.at("Code"), "49");
}

TEST_F(FidoPinServiceTest, RetryCountOpenFailureAndUnexpectedFailure) {
    factory->FailOpen("/dev/missing", -7);
    auto result = service.GetRetryCountAsync("/dev/missing").get();
    EXPECT_FALSE(result.IsSuccess());
    EXPECT_EQ(result.TechnicalDetail(), N::FidoErrorText::GetErrorString(-7));
    EXPECT_EQ(logger->WithTemplate("GetRetryCount（native）失敗，裝置 {Path}").size(), 1u);

    // An exception from the session is caught and reported with the same prefix and what() as for
    // SetPin.
    ON_CALL(*key, GetRetryCount(_)).WillByDefault([](int32_t&) -> int32_t {
        throw std::logic_error("disposed");
    });
    result = service.GetRetryCountAsync("/dev/hidraw1").get();
    EXPECT_EQ(result.UserMessage(), "操作發生例外：disposed");
    EXPECT_EQ(logger->WithTemplate("GetRetryCount 發生例外，裝置 {Path}").size(), 1u);
}

// A key that speaks only U2F has no PIN: every PIN call is refused as unsupported without asking
// the key (a CTAP2 command it would not answer, which reads as a key that does not answer).
TEST_F(FidoPinServiceTest, AU2fOnlyKeyIsAskedNothingAndAnswersUnsupported) {
    ON_CALL(*key, IsFido2()).WillByDefault(Return(false));
    ON_CALL(*key, SupportsPin()).WillByDefault(Return(false));
    // The Times(0) expectations fail the test if either PIN call reaches the session.
    EXPECT_CALL(*key, GetRetryCount(_)).Times(0);
    EXPECT_CALL(*key, SetPin(_, _)).Times(0);
    const SecurePin current = Pin("1234"), next = Pin("5678");
    const auto retries = service.GetRetryCountAsync("/dev/hidraw1").get();
    const auto set = service.SetPinAsync("/dev/hidraw1", next).get();
    const auto change = service.ChangePinAsync("/dev/hidraw1", current, next).get();
    // All three operations return Unsupported.
    for (const auto& error : {retries.Error(), set.Error(), change.Error()})
        EXPECT_EQ(error, FidoNativeError::Unsupported);
}

}  // namespace
}  // namespace VeyraKeyManager::Tests
