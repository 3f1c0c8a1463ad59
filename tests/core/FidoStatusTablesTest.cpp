// The fixed vocabulary of status codes: error kinds, user messages, diagnostic names, the
// technical form, the time-out folding and the technical text with its fallback.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>

#include "native/CtapStatusNames.h"
#include "native/FidoDeviceSession.h"
#include "native/FidoErrorMapper.h"
#include "native/FidoErrorText.h"
#include "native/FidoException.h"
#include "native/FidoNative.h"
#include "native/FidoStatusCodes.h"
#include "native/FidoStatusTable.h"
#include "native/FidoTimeoutNormalizer.h"
#include "native/MacFidoErrorTextProvider.h"

using namespace VeyraKeyManager::Native;
using Diagnostics::CtapStatusNames;
using Interop::FidoErrorMapper;
using Interop::FidoNativeError;

namespace {

// A receive that failed during a touch wait or a reset is folded into a time-out; nothing else.
enum Folding { NotFolded, Folded };

struct CodeRow {
    int32_t code;
    FidoNativeError kind;
    const char* name;
    const char* format;  // nullptr: not checked for this row
    Folding folding;
    const char* fallback;  // nullptr: not checked for this row
};

constexpr const char* kUnknownMessage = "發生未知錯誤，請查看下方技術詳情。";
constexpr const char* kBusyMessage = "另一個程式正在使用這把金鑰。請先完成或關閉該程式的要求，然後再試一次。";

const std::map<FidoNativeError, std::string> kMessages = {
    {FidoNativeError::Ok, ""},
    {FidoNativeError::DeviceDisconnected, "無法與裝置通訊，請確認金鑰已確實插入，然後重試。"},
    {FidoNativeError::InternalError, "裝置回傳內部錯誤，請重新插拔後再試。"},
    {FidoNativeError::PinInvalid, "PIN 輸入不正確"},
    {FidoNativeError::PinBlocked, "PIN 已鎖定（嘗試次數過多），裝置需要重置才能繼續使用。"},
    {FidoNativeError::PinNotSet, "此裝置尚未設定 PIN，請先至「PIN 管理」頁設定。"},
    {FidoNativeError::PinRequired, "此操作需要 PIN，請先輸入 PIN。"},
    {FidoNativeError::PinAuthBlocked, "PIN 驗證暫時封鎖，請重新插拔裝置後再試。"},
    {FidoNativeError::PinPolicyViolation, "新 PIN 不符合裝置的複雜度要求（長度或字元限制）。"},
    {FidoNativeError::PinTokenExpired, "PIN 工作階段已過期，請重新輸入 PIN。"},
    {FidoNativeError::NotAllowed, "操作被裝置拒絕。若要重置，請在插入後 5 秒內立即執行，並按下實體按鈕。"},
    {FidoNativeError::ActionTimeout, "觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。"},
    {FidoNativeError::Cancelled, "操作已取消。"},
    {FidoNativeError::Unsupported, "此裝置不支援此功能。"},
    {FidoNativeError::NoCredentials, "此 Relying Party 下沒有任何憑證。"},
    {FidoNativeError::NotFound, "找不到指定項目，可能已被刪除或不存在。"},
    {FidoNativeError::InvalidCredential, "憑證無效或已損毀。"},
    {FidoNativeError::KeyStoreFull, "裝置儲存空間已滿，請先刪除部分憑證。"},
    {FidoNativeError::CredentialExcluded, "此憑證已存在於裝置，無法重複建立。"},
    {FidoNativeError::UvBlocked, "使用者驗證（生物辨識）已鎖定，請聯絡裝置製造商。"},
    {FidoNativeError::UvInvalid, "使用者驗證（生物辨識）失敗。"},
    {FidoNativeError::KestuKeyBlocked, kUnknownMessage},
    {FidoNativeError::KestuKeyUnconfirmed, kUnknownMessage},
    {FidoNativeError::Unknown, kUnknownMessage},
};

using K = FidoNativeError;
const CodeRow kRows[] = {
    {INT_MIN, K::Unknown, "UNKNOWN_STATUS(0x80000000)", "-2147483648 (UNKNOWN_STATUS(0x80000000))", NotFolded,
     "error 0x80000000"},
    {-12, K::Unknown, "UNKNOWN_STATUS(0xFFFFFFF4)", "-12 (UNKNOWN_STATUS(0xFFFFFFF4))", NotFolded, nullptr},
    {-11, K::Unknown, "FIDO_ERR_COMPRESS", nullptr, NotFolded, nullptr},
    {-10, K::NotFound, "FIDO_ERR_NOTFOUND", "-10 (FIDO_ERR_NOTFOUND)", NotFolded, "error 0xFFFFFFF6"},
    {-9, K::InternalError, "FIDO_ERR_INTERNAL", "-9 (FIDO_ERR_INTERNAL)", NotFolded, nullptr},
    {-8, K::Unknown, "FIDO_ERR_USER_PRESENCE_REQUIRED", nullptr, NotFolded, nullptr},
    {-7, K::Unknown, "FIDO_ERR_INVALID_ARGUMENT", nullptr, NotFolded, nullptr},
    {-6, K::Unknown, "FIDO_ERR_INVALID_SIG", nullptr, NotFolded, nullptr},
    {-5, K::Unknown, "FIDO_ERR_INVALID_PARAM", nullptr, NotFolded, nullptr},
    {-4, K::DeviceDisconnected, "FIDO_ERR_RX_INVALID_CBOR", nullptr, Folded, nullptr},
    {-3, K::DeviceDisconnected, "FIDO_ERR_RX_NOT_CBOR", "-3 (FIDO_ERR_RX_NOT_CBOR)", Folded, nullptr},
    {-2, K::DeviceDisconnected, "FIDO_ERR_RX", "-2 (FIDO_ERR_RX)", Folded, "error 0xFFFFFFFE"},
    // Nothing could be sent: also the answer for a key that is gone, never a missed touch.
    {-1, K::DeviceDisconnected, "FIDO_ERR_TX", "-1 (FIDO_ERR_TX)", NotFolded, "error 0xFFFFFFFF"},
    {0, K::Ok, "FIDO_ERR_SUCCESS", "0x00 (0) FIDO_ERR_SUCCESS", NotFolded, "error 0x00"},
    // The CTAP1 statuses a key sends: a command it does not know, and the others by name.
    {1, K::Unsupported, "FIDO_ERR_INVALID_COMMAND", "0x01 (1) FIDO_ERR_INVALID_COMMAND", NotFolded, nullptr},
    {2, K::Unknown, "FIDO_ERR_INVALID_PARAMETER", nullptr, NotFolded, nullptr},
    {3, K::Unknown, "FIDO_ERR_INVALID_LENGTH", nullptr, NotFolded, nullptr},
    {4, K::Unknown, "FIDO_ERR_INVALID_SEQ", "0x04 (4) FIDO_ERR_INVALID_SEQ", NotFolded, nullptr},
    {5, K::Unknown, "FIDO_ERR_TIMEOUT", nullptr, NotFolded, "error 0x05"},
    {6, K::Unknown, "FIDO_ERR_CHANNEL_BUSY", "0x06 (6) FIDO_ERR_CHANNEL_BUSY", NotFolded, nullptr},
    {7, K::Unknown, "UNKNOWN_STATUS(0x07)", "0x07 (7) UNKNOWN_STATUS(0x07)", NotFolded, nullptr},
    {8, K::Unknown, "UNKNOWN_STATUS(0x08)", nullptr, NotFolded, nullptr},
    // The session gate not obtained in time (the core's own code).
    {9, K::InternalError, "UNKNOWN_STATUS(0x09)", "0x09 (9) UNKNOWN_STATUS(0x09)", NotFolded, "error 0x09"},
    {0x0A, K::Unknown, "FIDO_ERR_LOCK_REQUIRED", nullptr, NotFolded, nullptr},
    {0x0B, K::Unknown, "FIDO_ERR_INVALID_CHANNEL", nullptr, NotFolded, nullptr},
    {0x0C, K::Unknown, "UNKNOWN_STATUS(0x0C)", nullptr, NotFolded, nullptr},
    {0x10, K::Unknown, "UNKNOWN_STATUS(0x10)", nullptr, NotFolded, nullptr},
    {0x11, K::Unknown, "FIDO_ERR_CBOR_UNEXPECTED_TYPE", nullptr, NotFolded, nullptr},
    {0x12, K::Unknown, "FIDO_ERR_INVALID_CBOR", nullptr, NotFolded, nullptr},
    {0x13, K::Unknown, "UNKNOWN_STATUS(0x13)", nullptr, NotFolded, nullptr},
    {0x14, K::Unknown, "FIDO_ERR_MISSING_PARAMETER", nullptr, NotFolded, nullptr},
    {0x15, K::Unknown, "FIDO_ERR_LIMIT_EXCEEDED", nullptr, NotFolded, nullptr},
    {0x16, K::Unknown, "FIDO_ERR_UNSUPPORTED_EXTENSION", nullptr, NotFolded, nullptr},
    {0x17, K::Unknown, "FIDO_ERR_FP_DATABASE_FULL", nullptr, NotFolded, nullptr},
    {0x18, K::Unknown, "FIDO_ERR_LARGEBLOB_STORAGE_FULL", nullptr, NotFolded, nullptr},
    {0x19, K::CredentialExcluded, "FIDO_ERR_CREDENTIAL_EXCLUDED", nullptr, NotFolded, nullptr},
    {0x1A, K::Unknown, "UNKNOWN_STATUS(0x1A)", nullptr, NotFolded, nullptr},
    {0x20, K::Unknown, "UNKNOWN_STATUS(0x20)", nullptr, NotFolded, nullptr},
    {0x21, K::Unknown, "FIDO_ERR_PROCESSING", nullptr, NotFolded, nullptr},
    {0x22, K::InvalidCredential, "FIDO_ERR_INVALID_CREDENTIAL", nullptr, NotFolded, nullptr},
    {0x23, K::Unknown, "FIDO_ERR_USER_ACTION_PENDING", nullptr, NotFolded, nullptr},
    {0x24, K::Unknown, "FIDO_ERR_OPERATION_PENDING", nullptr, NotFolded, nullptr},
    {0x25, K::Unknown, "FIDO_ERR_NO_OPERATIONS", nullptr, NotFolded, nullptr},
    {0x26, K::Unsupported, "FIDO_ERR_UNSUPPORTED_ALGORITHM", nullptr, NotFolded, nullptr},
    {0x27, K::NotAllowed, "FIDO_ERR_OPERATION_DENIED", nullptr, NotFolded, nullptr},
    {0x28, K::KeyStoreFull, "FIDO_ERR_KEY_STORE_FULL", nullptr, NotFolded, nullptr},
    {0x29, K::Unknown, "FIDO_ERR_NOT_BUSY", nullptr, NotFolded, nullptr},
    {0x2A, K::Unknown, "FIDO_ERR_NO_OPERATION_PENDING", nullptr, NotFolded, nullptr},
    {0x2B, K::Unsupported, "FIDO_ERR_UNSUPPORTED_OPTION", nullptr, NotFolded, nullptr},
    {0x2C, K::Unknown, "FIDO_ERR_INVALID_OPTION", nullptr, NotFolded, nullptr},
    {0x2D, K::Cancelled, "FIDO_ERR_KEEPALIVE_CANCEL", nullptr, NotFolded, nullptr},
    {0x2E, K::NoCredentials, "FIDO_ERR_NO_CREDENTIALS", nullptr, NotFolded, nullptr},
    {0x2F, K::ActionTimeout, "FIDO_ERR_USER_ACTION_TIMEOUT", nullptr, NotFolded, nullptr},
    {0x30, K::NotAllowed, "FIDO_ERR_NOT_ALLOWED", nullptr, NotFolded, nullptr},
    {0x31, K::PinInvalid, "FIDO_ERR_PIN_INVALID", "0x31 (49) FIDO_ERR_PIN_INVALID", NotFolded, "error 0x31"},
    {0x32, K::PinBlocked, "FIDO_ERR_PIN_BLOCKED", nullptr, NotFolded, nullptr},
    {0x33, K::PinAuthBlocked, "FIDO_ERR_PIN_AUTH_INVALID", nullptr, NotFolded, nullptr},
    {0x34, K::PinAuthBlocked, "FIDO_ERR_PIN_AUTH_BLOCKED", nullptr, NotFolded, nullptr},
    {0x35, K::PinNotSet, "FIDO_ERR_PIN_NOT_SET", nullptr, NotFolded, nullptr},
    {0x36, K::PinRequired, "FIDO_ERR_PIN_REQUIRED", nullptr, NotFolded, nullptr},
    {0x37, K::PinPolicyViolation, "FIDO_ERR_PIN_POLICY_VIOLATION", nullptr, NotFolded, nullptr},
    {0x38, K::PinTokenExpired, "FIDO_ERR_PIN_TOKEN_EXPIRED", nullptr, NotFolded, nullptr},
    {0x39, K::Unknown, "FIDO_ERR_REQUEST_TOO_LARGE", nullptr, NotFolded, nullptr},
    {0x3A, K::ActionTimeout, "FIDO_ERR_ACTION_TIMEOUT", "0x3A (58) FIDO_ERR_ACTION_TIMEOUT", NotFolded,
     "error 0x3A"},
    {0x3B, K::Unknown, "FIDO_ERR_UP_REQUIRED", nullptr, NotFolded, nullptr},
    {0x3C, K::UvBlocked, "FIDO_ERR_UV_BLOCKED", nullptr, NotFolded, nullptr},
    {0x3D, K::Unknown, "UNKNOWN_STATUS(0x3D)", nullptr, NotFolded, nullptr},
    {0x3E, K::Unknown, "UNKNOWN_STATUS(0x3E)", nullptr, NotFolded, nullptr},
    {0x3F, K::UvInvalid, "FIDO_ERR_UV_INVALID", nullptr, NotFolded, nullptr},
    {0x40, K::Unknown, "FIDO_ERR_UNAUTHORIZED_PERM", "0x40 (64) FIDO_ERR_UNAUTHORIZED_PERM", NotFolded,
     nullptr},
    {0x41, K::Unknown, "UNKNOWN_STATUS(0x41)", nullptr, NotFolded, nullptr},
    {0x7F, K::Unknown, "FIDO_ERR_ERR_OTHER", nullptr, NotFolded, nullptr},
    {0xDF, K::Unknown, "FIDO_ERR_SPEC_LAST", nullptr, NotFolded, nullptr},
    {0x1FF, K::Unknown, "UNKNOWN_STATUS(0x1FF)", "0x1FF (511) UNKNOWN_STATUS(0x1FF)", NotFolded,
     "error 0x1FF"},
    {INT_MAX, K::Unknown, "UNKNOWN_STATUS(0x7FFFFFFF)", nullptr, NotFolded, nullptr},
};

// A provider with text for some codes, none for others, and a failure for one.
class ScriptedTextProvider : public IFidoErrorTextProvider {
public:
    std::optional<std::string> GetErrorText(int32_t code) override {
        if (code == 0x31) return "PIN invalid (scripted)";
        if (code == 0x66) throw std::runtime_error("provider broke");
        return std::nullopt;
    }
};

}  // namespace

TEST(FidoStatusTables, EveryCodeMapsNamesFormatsFoldsAndFallsBackAsListed) {
    ASSERT_EQ(FidoErrorText::Provider(), nullptr) << "no provider is installed before set-up";
    // As on a system without libfido2: nothing is loaded and the default search finds nothing.
    FidoNative::SetDefaultSearchNameForTesting("libfido2-not-installed.so.1");
    for (const CodeRow& row : kRows) {
        SCOPED_TRACE(testing::Message() << "code " << row.code);
        EXPECT_EQ(FidoErrorMapper::ToNativeError(row.code), row.kind);
        const auto mapped = FidoErrorMapper::Map(row.code);
        EXPECT_EQ(mapped.Kind, row.kind);
        // A key another program holds has words of its own; every other code its kind's.
        EXPECT_EQ(mapped.Message, row.code == FIDO_ERR_CHANNEL_BUSY ? kBusyMessage : kMessages.at(row.kind));
        EXPECT_EQ(CtapStatusNames::Name(row.code), row.name);
        if (row.format) {
            EXPECT_EQ(CtapStatusNames::Format(row.code), row.format);
        }

        EXPECT_EQ(FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(row.code),
                  row.folding == Folded ? 0x3A : row.code);

        if (row.fallback) {
            EXPECT_EQ(FidoErrorText::GetErrorString(row.code), row.fallback);
            // libfido2 is not loaded here: the platform provider falls back too.
            EXPECT_EQ(MacFidoErrorTextProvider().GetErrorText(row.code), row.fallback);
        }
    }

    // Messages of every kind, including the two Kestu kinds and values outside the enumeration.
    for (const auto& [kind, message] : kMessages) EXPECT_EQ(FidoErrorMapper::ToUserMessage(kind), message);
    EXPECT_EQ(FidoErrorMapper::ToUserMessage(static_cast<FidoNativeError>(24)), kUnknownMessage);
    EXPECT_EQ(FidoErrorMapper::ToUserMessage(static_cast<FidoNativeError>(-1)), kUnknownMessage);
    EXPECT_EQ(Interop::FidoNativeErrorName(FidoNativeError::PinPolicyViolation), "PinPolicyViolation");
    EXPECT_EQ(Interop::FidoNativeErrorName(FidoNativeError::KestuKeyUnconfirmed), "KestuKeyUnconfirmed");

    // The failure message embeds the code and the technical text.
    EXPECT_STREQ(FidoException(-2, "無法開啟裝置 /dev/x").what(),
                 "無法開啟裝置 /dev/x (code=0xFFFFFFFE: error 0xFFFFFFFE)");
    EXPECT_STREQ(FidoException(9, "裝置忙碌中，無法開啟 /dev/hidraw3").what(),
                 "裝置忙碌中，無法開啟 /dev/hidraw3 (code=0x09: error 0x09)");
    EXPECT_EQ(FidoException(6, "x", "FIDO_ERR_CHANNEL_BUSY").TechnicalDetail(), "FIDO_ERR_CHANNEL_BUSY");
    EXPECT_EQ(FidoException(6, "x").TechnicalDetail(), std::nullopt);
    EXPECT_EQ(FidoException(0x31, "x").NativeCode(), 0x31);

    // With a provider installed: its text when it has one, the fallback when it has none or fails.
    FidoErrorText::SetProvider(std::make_shared<ScriptedTextProvider>());
    EXPECT_EQ(FidoErrorText::GetErrorString(0x31), "PIN invalid (scripted)");
    EXPECT_EQ(FidoErrorText::GetErrorString(0x32), "error 0x32");
    EXPECT_EQ(FidoErrorText::GetErrorString(0x66), "error 0x66");
    EXPECT_STREQ(FidoException(0x31, "x").what(), "x (code=0x31: PIN invalid (scripted))");
    FidoErrorText::SetProvider(nullptr);
}

// The one table of status names against libfido2's own header, read as text: every code the
// header defines, under the name it defines it, and nothing else.
TEST(FidoStatusTables, TheStatusTableIsLibfidosHeader) {
    std::ifstream header(VEYRAKEY_FIDO2_ERR_H);
    ASSERT_TRUE(header) << VEYRAKEY_FIDO2_ERR_H;
    const std::regex define(R"(^#define\s+(FIDO_ERR_\w+)\s+(-?(0x[0-9a-fA-F]+|[0-9]+))\s*$)");
    std::map<std::string, int32_t> defined;
    std::string line;
    while (std::getline(header, line)) {
        std::smatch match;
        if (std::regex_match(line, match, define))
            defined[match[1]] = static_cast<int32_t>(std::stol(match[2], nullptr, 0));
    }
    ASSERT_GE(defined.size(), 60u) << "the header was not read";

    std::map<std::string, int32_t> table;
    for (const FidoStatusTable::Entry& entry : FidoStatusTable::Entries)
        table[std::string(entry.Name)] = entry.Code;
    EXPECT_EQ(table, defined);
    for (const auto& [name, code] : defined) {
        EXPECT_EQ(FidoStatusTable::NameOf(code), name);
        EXPECT_EQ(CtapStatusNames::Name(code), name);
    }

    namespace Codes = FidoStatusCodes;
    EXPECT_EQ(Codes::Fido2Tx, FIDO_ERR_TX);
    EXPECT_EQ(Codes::Fido2Rx, FIDO_ERR_RX);
    EXPECT_EQ(Codes::Fido2RxNotCbor, FIDO_ERR_RX_NOT_CBOR);
    EXPECT_EQ(Codes::Fido2RxInvalidCbor, FIDO_ERR_RX_INVALID_CBOR);
    EXPECT_EQ(Codes::Fido2Internal, FIDO_ERR_INTERNAL);
    EXPECT_EQ(Codes::Fido2NotFound, FIDO_ERR_NOTFOUND);
    EXPECT_EQ(Codes::Cancelled, FIDO_ERR_KEEPALIVE_CANCEL);
    EXPECT_EQ(Codes::ActionTimeout, FIDO_ERR_ACTION_TIMEOUT);
    EXPECT_EQ(Codes::Ok, FIDO_OK);
}

// The codes after which a session sets the 2500 ms cool-down: libfido2's transport failures (a
// key that is gone among them), the internal failures and the PIN failures; not the CTAP1
// statuses a key answers at once, nothing else.
TEST(FidoStatusTables, UnsafeCodesAreTransportInternalAndPinFailures) {
    std::set<int32_t> unsafe;
    for (int32_t code = -64; code <= 0x100; ++code)
        if (FidoDeviceSession::IsUnsafeTeardownCode(code)) unsafe.insert(code);
    const std::set<int32_t> expected = {FIDO_ERR_TX,
                                        FIDO_ERR_RX,
                                        FIDO_ERR_RX_NOT_CBOR,
                                        FIDO_ERR_RX_INVALID_CBOR,
                                        FIDO_ERR_INTERNAL,
                                        9,
                                        0x31,
                                        0x32,
                                        0x33,
                                        0x34,
                                        0x35,
                                        0x36,
                                        0x37,
                                        0x38};
    EXPECT_EQ(unsafe, expected);
}

// A key that is still attached but whose call failed in the transport or in the key agreement:
// not disconnected, not an internal error that wants unplugging, but words of their own, with
// libfido2's status as every name, form and text; a cool-down follows, and nothing is folded
// into a time-out (the touch wait and the reset fold the receive itself).
TEST(FidoStatusTables, AnAttachedKeyThatDidNotAnswerHasWordsOfItsOwnAndLibfidosStatusAsDetail) {
    constexpr const char* kNotAnswering =
        "金鑰沒有回應，可能有另一個程式正在使用它。請先完成或關閉該程式的要求，然後再試一次；若仍無回應，"
        "再將金鑰拔除後重新插入。";
    const std::map<int32_t, const char*> statuses = {
        {FIDO_ERR_TX, "-1 (FIDO_ERR_TX)"},
        {FIDO_ERR_RX, "-2 (FIDO_ERR_RX)"},
        {FIDO_ERR_RX_NOT_CBOR, "-3 (FIDO_ERR_RX_NOT_CBOR)"},
        {FIDO_ERR_RX_INVALID_CBOR, "-4 (FIDO_ERR_RX_INVALID_CBOR)"},
        {FIDO_ERR_INTERNAL, "-9 (FIDO_ERR_INTERNAL)"}};
    for (const auto& [status, format] : statuses) {
        SCOPED_TRACE(testing::Message() << "status " << status);
        const int32_t code = FidoStatusCodes::NotAnswering(status);
        EXPECT_TRUE(FidoStatusCodes::IsNotAnswering(code));
        EXPECT_FALSE(FidoStatusCodes::IsNotAnswering(status));
        EXPECT_TRUE(FidoStatusTable::NameOf(code).empty()) << "collides with a status of libfido2";
        EXPECT_EQ(FidoStatusCodes::Libfido2Status(code), status);
        const auto mapped = FidoErrorMapper::Map(code);
        EXPECT_EQ(mapped.Kind, FidoNativeError::Unknown);
        EXPECT_EQ(mapped.Message, kNotAnswering);
        EXPECT_EQ(CtapStatusNames::Name(code), CtapStatusNames::Name(status));
        EXPECT_EQ(CtapStatusNames::Format(code), format);
        EXPECT_EQ(FidoErrorText::GetErrorString(code), FidoErrorText::GetErrorString(status));
        EXPECT_EQ(std::string(FidoException(code, "x").what()),
                  std::string(FidoException(status, "x").what()));
        EXPECT_TRUE(FidoDeviceSession::IsUnsafeTeardownCode(code));
        EXPECT_EQ(FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(code), code);
    }
    // Only those statuses have a not-answering code.
    for (const int32_t other : {0, 1, 2, 6, 9, 0x31, -5, -7, -8, -10})
        EXPECT_EQ(FidoStatusCodes::NotAnswering(other), other) << other;
}
