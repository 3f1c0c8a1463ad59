// Credential service over fake sessions: the PIN rule, the overview's fatal and
// tolerated metadata failures, listing, get-all, delete and rename.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ServicesTestSupport.h"
#include "native/FidoErrorMapper.h"
#include "native/FidoErrorText.h"
#include "services/FidoCredentialService.h"

namespace VeyraKeyManager::Tests {
namespace {

using Core::Models::ResidentCredential;
using Core::Services::FidoCredentialService;
using N::Interop::FidoNativeError;
using N::Security::SecurePin;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Eq;
using ::testing::Return;
using ::testing::SetArgReferee;

// Builds a resident-credential record for the fake session to return. userId defaults to one byte,
// so a caller can pass {} to get an empty user id, as the second credential in the listing test
// does.
N::RkData Rk(std::vector<uint8_t> id, std::optional<std::string> user, std::optional<std::string> display,
             std::vector<uint8_t> userId = {0x01}) {
    return N::RkData{std::move(id), std::move(userId), std::move(user), std::move(display)};
}

// Each test gets a fresh factory holding one fake key at /dev/hidraw1 and a service wired to that
// factory. The service opens its sessions through the factory, so expectations set on key reach
// every call the service makes for that path.
class FidoCredentialServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSessionFactory> factory = std::make_shared<FakeSessionFactory>();
    FidoCredentialService service{std::make_shared<RecordingLogger>(), factory};
    std::shared_ptr<NiceSession> key = factory->AddKey("/dev/hidraw1");
    // Expectations match this PIN by address with Eq(&pin), so the service must forward the
    // caller's pointer itself to the session calls.
    SecurePin pin = Pin("1234");

    // Puts zero-call expectations on all five credential-management calls. A test that calls it
    // fails if the PIN check lets any operation reach the key.
    void ExpectNoCredentialManagement() {
        EXPECT_CALL(*key, GetCredmanMetadata(_, _, _)).Times(0);
        EXPECT_CALL(*key, EnumerateRps(_)).Times(0);
        EXPECT_CALL(*key, EnumerateRks(_, _)).Times(0);
        EXPECT_CALL(*key, DeleteCredential(_, _)).Times(0);
        EXPECT_CALL(*key, RenameCredential(_, _, _, _, _)).Times(0);
    }
};

TEST_F(FidoCredentialServiceTest, KeyWithPinRefusesAMissingOrEmptyPinBeforeAnyCall) {
    ON_CALL(*key, HasPin()).WillByDefault(Return(true));
    ExpectNoCredentialManagement();
    // Five async calls plus the synchronous DoGetOverview below make six operations. Every one of
    // them still ends by disposing its session, even though each is refused with PinRequired.
    EXPECT_CALL(*key, Dispose()).Times(6);
    // A default-constructed SecurePin is refused the same way as nullptr. The five operations mix
    // both forms.
    const SecurePin empty;
    const std::vector<FidoNativeError> kinds = {
        service.GetOverviewAsync("/dev/hidraw1", nullptr).get().Error(),
        service.GetCredentialsAsync("/dev/hidraw1", "example.com", &empty).get().Error(),
        service.GetAllCredentialsAsync("/dev/hidraw1", {}, nullptr).get().Error(),
        service.DeleteCredentialAsync("/dev/hidraw1", {1, 2}, &empty).get().Error(),
        service.RenameCredentialAsync("/dev/hidraw1", ResidentCredential{}, "New", nullptr).get().Error(),
    };
    for (const FidoNativeError kind : kinds) EXPECT_EQ(kind, FidoNativeError::PinRequired);
    // The synchronous entry point gives the same refusal, and its user message is the localized
    // PIN-required text.
    EXPECT_EQ(service.DoGetOverview("/dev/hidraw1", nullptr).UserMessage(), "此操作需要 PIN，請先輸入 PIN。");
}

TEST_F(FidoCredentialServiceTest, KeyWithoutPinGoesAheadWithoutPin) {
    // The metadata and relying-party calls both receive nullptr as the PIN. SetArgReferee<1> and
    // <2> fill the out-parameters, so 3 and 22 come back as ExistingCount and RemainingSlots.
    EXPECT_CALL(*key, GetCredmanMetadata(Eq(nullptr), _, _))
        .WillOnce(DoAll(SetArgReferee<1>(3), SetArgReferee<2>(22), Return(0)));
    // The relying parties are returned with b.example before a.example. The overview keeps that
    // order and keeps a missing name as nullopt.
    EXPECT_CALL(*key, EnumerateRps(Eq(nullptr)))
        .WillOnce(Return(std::make_pair(
            std::vector<N::RelyingPartyEntry>{{"b.example", "B"}, {"a.example", std::nullopt}}, 0)));
    const auto result = service.GetOverviewAsync("/dev/hidraw1", nullptr).get();
    ASSERT_TRUE(result.IsSuccess());
    ASSERT_TRUE(result.Value().Metadata.has_value());
    EXPECT_EQ(result.Value().Metadata->ExistingCount, 3);
    EXPECT_EQ(result.Value().Metadata->RemainingSlots, 22);
    ASSERT_EQ(result.Value().RelyingParties.size(), 2u);
    EXPECT_EQ(result.Value().RelyingParties[0].Id, "b.example");
    EXPECT_EQ(result.Value().RelyingParties[0].Name, "B");
    EXPECT_FALSE(result.Value().RelyingParties[1].Name.has_value());
}

// Each status from the metadata call is either fatal or tolerated. A fatal status fails the
// overview with the mapped error and never enumerates relying parties. A tolerated status yields a
// successful overview without Metadata that still lists the one relying party.
TEST_F(FidoCredentialServiceTest, OverviewMetadataFailuresAreFatalOrTolerated) {
    struct Case {
        int32_t rc;
        bool fatal;
    };
    // Example: 0x31, which the get-all test shows maps to PinInvalid, stops the overview. 0x3A is
    // tolerated here, although the next test shows it is fatal when the relying-party call returns
    // it.
    const Case cases[] = {{1, false},    {0x31, true}, {0x32, true},  {0x35, true},
                          {0x36, true},  {0x33, true}, {0x34, true},  {0x38, true},
                          {0x3A, false}, {9, false},   {0x37, false}, {0x2B, false},
                          {0x2F, false}, {-9, false},  {-1, true},    {-2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rc);
        ::testing::Mock::VerifyAndClearExpectations(key.get());
        // The same key serves every case, so the previous case's expectations are cleared and
        // BehaveAsPlainKey restores the default behaviour before the next status is installed.
        key->BehaveAsPlainKey();
        ON_CALL(*key, GetCredmanMetadata(_, _, _)).WillByDefault(Return(c.rc));
        ON_CALL(*key, EnumerateRps(_))
            .WillByDefault(Return(std::make_pair(std::vector<N::RelyingPartyEntry>{{"x.example", "X"}}, 0)));
        EXPECT_CALL(*key, EnumerateRps(_)).Times(c.fatal ? 0 : 1);
        const auto result = service.DoGetOverview("/dev/hidraw1", &pin);
        if (c.fatal) {
            EXPECT_FALSE(result.IsSuccess());
            // The expected error is taken from FidoErrorMapper itself, so this test follows the
            // mapper instead of fixing each error kind here.
            EXPECT_EQ(result.Error(), N::Interop::FidoErrorMapper::ToNativeError(c.rc));
        } else {
            ASSERT_TRUE(result.IsSuccess());
            EXPECT_FALSE(result.Value().Metadata.has_value());
            EXPECT_EQ(result.Value().RelyingParties.size(), 1u);
        }
    }
}

// This is the reverse split. Metadata succeeds but the relying-party call returns 0x3A
// (ActionTimeout), and the failed result exposes no partially collected metadata.
TEST_F(FidoCredentialServiceTest, OverviewFailsWhenRelyingPartiesFailEvenWithMetadata) {
    ON_CALL(*key, GetCredmanMetadata(_, _, _)).WillByDefault(Return(0));
    ON_CALL(*key, EnumerateRps(_))
        .WillByDefault(Return(std::make_pair(std::vector<N::RelyingPartyEntry>{}, 0x3A)));
    const auto result = service.DoGetOverview("/dev/hidraw1", &pin);
    EXPECT_EQ(result.Error(), FidoNativeError::ActionTimeout);
    EXPECT_FALSE(result.Value().Metadata.has_value()) << "nothing collected is handed out";
}

// The listing copies the requested RP id into every credential, whatever the session returns.
// CredentialIdHex renders id bytes in upper case, so {0xAA} gives "AA". The key's order is kept.
TEST_F(FidoCredentialServiceTest, CredentialsCarryTheAskedRelyingPartyInTheKeysOrder) {
    EXPECT_CALL(*key, EnumerateRks("example.com", Eq(&pin)))
        .WillOnce(Return(std::make_pair(
            std::vector<N::RkData>{Rk({0xAA}, "alice", "Alice"), Rk({0xBB}, std::nullopt, std::nullopt, {})},
            0)));
    const auto result = service.GetCredentialsAsync("/dev/hidraw1", "example.com", &pin).get();
    ASSERT_TRUE(result.IsSuccess());
    ASSERT_EQ(result.Value().size(), 2u);
    EXPECT_EQ(result.Value()[0].CredentialIdHex(), "AA");
    EXPECT_EQ(result.Value()[0].UserName, "alice");
    EXPECT_EQ(result.Value()[0].DisplayName, "Alice");
    EXPECT_EQ(result.Value()[1].RpId, "example.com");
    EXPECT_FALSE(result.Value()[1].UserName.has_value());
    EXPECT_TRUE(result.Value()[1].UserId.empty());

    // Status 0x2E maps to NoCredentials, for example for an RP whose credentials are gone.
    EXPECT_CALL(*key, EnumerateRks(_, _)).WillOnce(Return(std::make_pair(std::vector<N::RkData>{}, 0x2E)));
    EXPECT_EQ(service.DoGetCredentials("/dev/hidraw1", "gone.example", &pin).Error(),
              FidoNativeError::NoCredentials);
}

TEST_F(FidoCredentialServiceTest, GetAllUsesOneSessionAndStopsAtTheFirstFailure) {
    ::testing::InSequence order;
    EXPECT_CALL(*key, EnumerateRks("a.example", _))
        .WillOnce(Return(std::make_pair(std::vector<N::RkData>{Rk({1}, "u", "U")}, 0)));
    EXPECT_CALL(*key, EnumerateRks("b.example", _))
        .WillOnce(Return(std::make_pair(std::vector<N::RkData>{}, 0x31)));
    EXPECT_CALL(*key, EnumerateRks("c.example", _)).Times(0);
    const auto failed =
        service.GetAllCredentialsAsync("/dev/hidraw1", {"a.example", "b.example", "c.example"}, &pin).get();
    EXPECT_EQ(failed.Error(), FidoNativeError::PinInvalid);
    EXPECT_TRUE(failed.Value().empty()) << "what was collected is dropped";
    EXPECT_EQ(factory->Opens().size(), 1u);
}

TEST_F(FidoCredentialServiceTest, GetAllListsRepeatsTwiceAndEmptyListsSucceed) {
    // The fake names each credential after its RP and uses the RP's length as the id byte
    // ("a.example" gives id {9}). A repeated RP therefore yields separate entries, kept in request
    // order.
    ON_CALL(*key, EnumerateRks(_, _)).WillByDefault([](const std::string& rp, auto*) {
        return std::make_pair(std::vector<N::RkData>{Rk({static_cast<uint8_t>(rp.size())}, rp, rp)}, 0);
    });
    const auto result =
        service.DoGetAllCredentials("/dev/hidraw1", {"a.example", "bb.example", "a.example"}, &pin);
    ASSERT_TRUE(result.IsSuccess());
    ASSERT_EQ(result.Value().size(), 3u);
    EXPECT_EQ(result.Value()[0].RpId, "a.example");
    EXPECT_EQ(result.Value()[1].RpId, "bb.example");
    EXPECT_EQ(result.Value()[2].RpId, "a.example");

    // An empty RP list opens nothing to enumerate and still succeeds with an empty list.
    const auto empty = service.DoGetAllCredentials("/dev/hidraw1", {}, &pin);
    EXPECT_TRUE(empty.IsSuccess());
    EXPECT_TRUE(empty.Value().empty());
}

TEST_F(FidoCredentialServiceTest, DeleteReportsTheSessionStatus) {
    EXPECT_CALL(*key, DeleteCredential(std::vector<uint8_t>{1, 2, 3}, Eq(&pin))).WillOnce(Return(0));
    EXPECT_TRUE(service.DeleteCredentialAsync("/dev/hidraw1", {1, 2, 3}, &pin).get().IsSuccess());

    // The empty id is still passed to the session rather than rejected beforehand. Status -7 maps
    // to Unknown with the generic localized message.
    EXPECT_CALL(*key, DeleteCredential(std::vector<uint8_t>{}, _)).WillOnce(Return(-7));
    const auto empty = service.DeleteCredentialAsync("/dev/hidraw1", {}, &pin).get();
    EXPECT_EQ(empty.Error(), FidoNativeError::Unknown);
    EXPECT_EQ(empty.UserMessage(), "發生未知錯誤，請查看下方技術詳情。");
}

TEST_F(FidoCredentialServiceTest, RenameSendsUnchangedIdsAndUserNameWithTheNewDisplayName) {
    // The expectation below takes the credential id, user id, user name, new display name and PIN,
    // but no RP id. So "ignored.example" never reaches the session, and "Old" is simply replaced.
    const ResidentCredential credential{
        {0xC0, 0xDE}, "ignored.example", "alice@example.com", "Old", {0x75, 0x73}};
    EXPECT_CALL(*key, RenameCredential(std::vector<uint8_t>{0xC0, 0xDE}, std::vector<uint8_t>{0x75, 0x73},
                                       std::optional<std::string>("alice@example.com"), "New name", Eq(&pin)))
        .WillOnce(Return(0));
    EXPECT_TRUE(
        service.RenameCredentialAsync("/dev/hidraw1", credential, "New name", &pin).get().IsSuccess());

    EXPECT_CALL(*key, RenameCredential(_, _, _, _, _)).WillOnce(Return(0x2E));
    EXPECT_EQ(service.DoRenameCredential("/dev/hidraw1", credential, "x", &pin).Error(),
              FidoNativeError::NoCredentials);
}

TEST_F(FidoCredentialServiceTest, OpenFailureAndUnexpectedFailuresBecomeResults) {
    // An open failure on an unknown path carries libfido2's error string for -7 as its technical
    // detail. An exception thrown inside the operation becomes a failed result that quotes the
    // exception text, and the session is still disposed exactly once.
    factory->FailOpen("/dev/missing", -7);
    const auto openFailed = service.GetOverviewAsync("/dev/missing", &pin).get();
    EXPECT_EQ(openFailed.Error(), FidoNativeError::Unknown);
    EXPECT_EQ(openFailed.TechnicalDetail(), N::FidoErrorText::GetErrorString(-7));

    ON_CALL(*key, EnumerateRks(_, _))
        .WillByDefault([](auto&, auto*) -> std::pair<std::vector<N::RkData>, int32_t> {
            throw std::runtime_error("disposed");
        });
    EXPECT_CALL(*key, Dispose()).Times(1);
    EXPECT_EQ(service.DoGetCredentials("/dev/hidraw1", "a", &pin).UserMessage(), "操作發生例外：disposed");
}

}  // namespace
}  // namespace VeyraKeyManager::Tests
