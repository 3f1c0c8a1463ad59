// Result values of the services and the computed members of the core models.
#include <gtest/gtest.h>

#include <stdexcept>

#include "native/FidoErrorText.h"
#include "services/CredentialOverview.h"
#include "services/FidoDeviceInfo.h"
#include "services/FidoResult.h"
#include "services/RelyingParty.h"
#include "services/ResidentCredential.h"
#include "services/UnlockOutcome.h"

namespace {

using namespace VeyraKeyManager::Core;
using Results::FidoResult;
using VeyraKeyManager::Native::FidoErrorText;
using VeyraKeyManager::Native::Interop::FidoNativeError;

// A success has kind Ok, an empty user message and no technical detail at all, rather than an
// empty one.
TEST(FidoResultTest, SuccessHasOkKindEmptyMessageAndNoDetail) {
    const FidoResult<> result = FidoResult<>::Success();
    EXPECT_TRUE(result.IsSuccess());
    EXPECT_EQ(result.Error(), FidoNativeError::Ok);
    EXPECT_EQ(result.UserMessage(), "");
    EXPECT_FALSE(result.TechnicalDetail().has_value());
}

// The expected detail is whatever FidoErrorText gives for the same code, so this test holds with
// or without a text provider installed.
TEST(FidoResultTest, FailFromStatusMapsKindMessageAndTechnicalText) {
    struct Case {
        int32_t code;
        FidoNativeError kind;
        const char* message;
    };
    const Case cases[] = {
        {0x31, FidoNativeError::PinInvalid, "PIN 輸入不正確"},
        {0x36, FidoNativeError::PinRequired, "此操作需要 PIN，請先輸入 PIN。"},
        {-7, FidoNativeError::Unknown, "發生未知錯誤，請查看下方技術詳情。"},
        {-1, FidoNativeError::DeviceDisconnected, "無法與裝置通訊，請確認金鑰已確實插入，然後重試。"},
        {0x2D, FidoNativeError::Cancelled, "操作已取消。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const FidoResult<> result = FidoResult<>::Fail(c.code);
        EXPECT_FALSE(result.IsSuccess());
        EXPECT_EQ(result.Error(), c.kind);
        EXPECT_EQ(result.UserMessage(), c.message);
        EXPECT_EQ(result.TechnicalDetail(), FidoErrorText::GetErrorString(c.code));
    }
}

// Skipped once a provider is installed; without one the detail is the code printed as an unsigned
// 32-bit hex value, so -1 becomes 0xFFFFFFFF.
TEST(FidoResultTest, WithoutTextProviderTheDetailIsTheHexFallback) {
    if (FidoErrorText::Provider()) GTEST_SKIP() << "a text provider is installed in this process";
    EXPECT_EQ(FidoResult<>::Fail(-1).TechnicalDetail(), "error 0xFFFFFFFF");
}

// A detail passed in replaces the text lookup, but the kind is still taken from the code.
TEST(FidoResultTest, AGivenDetailIsKeptUnchanged) {
    const FidoResult<> result = FidoResult<>::Fail(0x3A, "0x3A (58) FIDO_ERR_ACTION_TIMEOUT");
    EXPECT_EQ(result.Error(), FidoNativeError::ActionTimeout);
    EXPECT_EQ(result.TechnicalDetail(), "0x3A (58) FIDO_ERR_ACTION_TIMEOUT");
}

// A caught standard exception gives Unknown; the message is the fixed prefix followed by what(),
// and the detail names the exception type as well as its text.
TEST(FidoResultTest, FailFromFailureCarriesItsMessageAndFullText) {
    const FidoResult<> result = FidoResult<>::Fail(std::runtime_error("boom"));
    EXPECT_EQ(result.Error(), FidoNativeError::Unknown);
    EXPECT_EQ(result.UserMessage(), "操作發生例外：boom");
    ASSERT_TRUE(result.TechnicalDetail().has_value());
    EXPECT_NE(result.TechnicalDetail()->find("std::runtime_error"), std::string::npos);
    EXPECT_NE(result.TechnicalDetail()->find("boom"), std::string::npos);

    // An empty what() leaves only the prefix.
    EXPECT_EQ(FidoResult<>::Fail(std::runtime_error("")).UserMessage(), "操作發生例外：");
}

// Even a non-standard thrown value, here an int, caught as an exception_ptr, gives Unknown with
// some detail.
TEST(FidoResultTest, FailFromACaughtNonStandardFailure) {
    std::exception_ptr caught;
    try {
        throw 42;
    } catch (...) {
        caught = std::current_exception();
    }
    const FidoResult<int32_t> result = FidoResult<int32_t>::Fail(caught);
    EXPECT_EQ(result.Error(), FidoNativeError::Unknown);
    EXPECT_TRUE(result.TechnicalDetail().has_value());
}

// A payload of 0 is still a success, so the payload never signals failure; on failure Value() is
// the payload's default, 0 for an integer and an empty vector.
TEST(FidoResultTest, PayloadIsKeptOnSuccessAndDefaultOnFailure) {
    EXPECT_EQ(FidoResult<int32_t>::Success(0).Value(), 0);
    EXPECT_TRUE(FidoResult<int32_t>::Success(0).IsSuccess());
    EXPECT_EQ(FidoResult<int32_t>::Success(7).Value(), 7);
    const auto failed = FidoResult<int32_t>::Fail(0x31);
    EXPECT_EQ(failed.Value(), 0);
    EXPECT_EQ(failed.Error(), FidoNativeError::PinInvalid);
    EXPECT_TRUE(FidoResult<std::vector<Models::ResidentCredential>>::Fail(0x2E).Value().empty());
}

// The outcome is a success only when its result succeeded and the key is not KESTU; a successful
// result on a KESTU key still counts as failure.
TEST(FidoResultTest, UnlockOutcomeIsASuccessOnlyForASuccessfulNonKestuKey) {
    EXPECT_TRUE((Services::UnlockOutcome{FidoResult<>::Success(), false}).IsSuccess());
    EXPECT_FALSE((Services::UnlockOutcome{FidoResult<>::Success(), true}).IsSuccess());
    EXPECT_FALSE((Services::UnlockOutcome{FidoResult<>::Fail(0x3A), false}).IsSuccess());
}

// A product name that is all whitespace, including the ideographic space U+3000, falls back to
// Path; an empty record gives an empty name.
TEST(CoreModelsTest, DeviceDisplayNameFallsBackToThePathForABlankProduct) {
    Models::FidoDeviceInfo info;
    info.Path = "/dev/hidraw3";
    info.ProductName = "   ";
    EXPECT_EQ(info.DisplayName(), "/dev/hidraw3");
    info.ProductName = "\u3000\t";  // ideographic space and a tab
    EXPECT_EQ(info.DisplayName(), "/dev/hidraw3");
    info.ProductName = "Key A";
    EXPECT_EQ(info.DisplayName(), "Key A");
    EXPECT_EQ(Models::FidoDeviceInfo{}.DisplayName(), "");
}

// A missing or blank name shows the id alone; otherwise "Name (id)".
TEST(CoreModelsTest, RelyingPartyDisplay) {
    EXPECT_EQ((Models::RelyingParty{"example.com", std::nullopt}).Display(), "example.com");
    EXPECT_EQ((Models::RelyingParty{"example.com", " "}).Display(), "example.com");
    EXPECT_EQ((Models::RelyingParty{"example.com", "Example"}).Display(), "Example (example.com)");
}

// Bytes become two upper-case hex digits each, leading zeros kept; no bytes give an empty string.
TEST(CoreModelsTest, CredentialIdsAsUpperCaseHex) {
    Models::ResidentCredential credential;
    credential.CredentialId = {0x00, 0xAB};
    EXPECT_EQ(credential.CredentialIdHex(), "00AB");
    EXPECT_EQ(credential.UserIdHex(), "");
}

TEST(CoreModelsTest, OverviewWithoutMetadataKeepsItsRelyingParties) {
    const Models::CredentialOverview overview{std::nullopt, {{"a.example", std::nullopt}}};
    EXPECT_FALSE(overview.Metadata.has_value());
    ASSERT_EQ(overview.RelyingParties.size(), 1u);
}

// The diagnostic text form, which is also what a failing assertion shows: type name, members in
// order (computed ones last), an absent value as nothing, nested records in their own form.
TEST(CoreModelsTest, RecordsPrintInTheirTextForm) {
    // VendorId prints signed, the blank ProductName prints as it is while the computed DisplayName
    // falls back to Path, and an absent ExistingCredentials prints as nothing.
    Models::FidoDeviceInfo device;
    device.Path = "/dev/hidraw3";
    device.ProductName = " ";
    device.VendorId = -1;
    device.Capabilities.MaxPinLength = 63;
    device.Capabilities.RemainingCredentials = 25;
    device.Capabilities.CtapVersion = "FIDO_2_1";
    EXPECT_EQ(
        testing::PrintToString(device),
        "FidoDeviceInfo { Path = /dev/hidraw3, ProductName =  , Manufacturer = , VendorId = -1, ProductId = "
        "0, "
        "IsFido2 = false, Capabilities = DeviceCapabilities { SupportsCredman = false, SupportsPin = false, "
        "HasPin = false, MaxPinLength = 63, MinPinLength = 0, ExistingCredentials = , "
        "RemainingCredentials = 25, CtapVersion = FIDO_2_1, SupportsBiometrics = false }, "
        "KestuPending = false, ProbePending = false, PortPath = , SerialNumber = , DisplayName = "
        "/dev/hidraw3 }");

    // Aggregate order: credential id, relying party id, user name, display name, user id.
    const Models::ResidentCredential credential{{0x0A, 0xFF}, "example.com", "alice", std::nullopt, {0x01}};
    EXPECT_EQ(
        testing::PrintToString(credential),
        "ResidentCredential { CredentialId = 0AFF, RpId = example.com, UserName = alice, DisplayName = , "
        "UserId = 01, CredentialIdHex = 0AFF, UserIdHex = 01 }");

    const Models::CredentialOverview overview{
        Models::CredentialMetadata{2, 23},
        {Models::RelyingParty{"a.com", "A"}, Models::RelyingParty{"b.com", {}}}};
    EXPECT_EQ(
        testing::PrintToString(overview),
        "CredentialOverview { Metadata = CredentialMetadata { ExistingCount = 2, RemainingSlots = 23 }, "
        "RelyingParties = [RelyingParty { Id = a.com, Name = A, Display = A (a.com) }, "
        "RelyingParty { Id = b.com, Name = , Display = b.com }] }");

    // The outer IsSuccess is false because of IsKestuKey, although the inner result prints
    // IsSuccess = true.
    const Services::UnlockOutcome outcome{FidoResult<>::Success(), true};
    EXPECT_EQ(testing::PrintToString(outcome),
              "UnlockOutcome { Result = FidoResult { IsSuccess = true, Error = Ok, UserMessage = , "
              "TechnicalDetail =  }, IsKestuKey = true, IsSuccess = false }");
    // A payload prints last, as Value.
    EXPECT_EQ(testing::PrintToString(FidoResult<std::int32_t>::Success(8)),
              "FidoResult { IsSuccess = true, Error = Ok, UserMessage = , TechnicalDetail = , Value = 8 }");
}

}  // namespace
