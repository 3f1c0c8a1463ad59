#include "native/FidoErrorMapper.h"

#include "native/FidoStatusCodes.h"

namespace VeyraKeyManager::Native::Interop {

FidoNativeError FidoErrorMapper::ToNativeError(int32_t code) noexcept {
    switch (code) {
        case 0:
            return FidoNativeError::Ok;
        // libfido2's transport failures (fido/err.h), a key that is gone among them.
        case FidoStatusCodes::Fido2Tx:
        case FidoStatusCodes::Fido2Rx:
        case FidoStatusCodes::Fido2RxNotCbor:
        case FidoStatusCodes::Fido2RxInvalidCbor:
            return FidoNativeError::DeviceDisconnected;
        case FidoStatusCodes::Fido2Internal:
        case FidoStatusCodes::GateTimeout:
            return FidoNativeError::InternalError;
        // A key that does not know the command (a FIDO2 key without PIN support asked for its
        // retries). The other CTAP1 statuses a key sends (invalid parameter, length, sequence)
        // are read as unknown, with their names as detail.
        case FIDO_ERR_INVALID_COMMAND:
            return FidoNativeError::Unsupported;
        case 0x31:
            return FidoNativeError::PinInvalid;
        case 0x32:
            return FidoNativeError::PinBlocked;
        case 0x35:
            return FidoNativeError::PinNotSet;
        case 0x36:
            return FidoNativeError::PinRequired;
        case 0x33:
        case 0x34:
            return FidoNativeError::PinAuthBlocked;
        case 0x37:
            return FidoNativeError::PinPolicyViolation;
        case 0x38:
            return FidoNativeError::PinTokenExpired;
        case 0x27:
        case 0x30:
            return FidoNativeError::NotAllowed;
        case 0x2F:
        case 0x3A:
            return FidoNativeError::ActionTimeout;
        case 0x2D:
            return FidoNativeError::Cancelled;
        case 0x26:
        case 0x2B:
            return FidoNativeError::Unsupported;
        case 0x2E:
            return FidoNativeError::NoCredentials;
        case FidoStatusCodes::Fido2NotFound:
            return FidoNativeError::NotFound;
        case 0x22:
            return FidoNativeError::InvalidCredential;
        case 0x28:
            return FidoNativeError::KeyStoreFull;
        case 0x19:
            return FidoNativeError::CredentialExcluded;
        case 0x3C:
            return FidoNativeError::UvBlocked;
        case 0x3F:
            return FidoNativeError::UvInvalid;
        default:
            return FidoNativeError::Unknown;
    }
}

std::string FidoErrorMapper::ToUserMessage(FidoNativeError kind) {
    switch (kind) {
        case FidoNativeError::Ok:
            return "";
        case FidoNativeError::DeviceDisconnected:
            return "無法與裝置通訊，請確認金鑰已確實插入，然後重試。";
        case FidoNativeError::InternalError:
            return "裝置回傳內部錯誤，請重新插拔後再試。";
        case FidoNativeError::PinInvalid:
            return "PIN 輸入不正確";
        case FidoNativeError::PinBlocked:
            return "PIN 已鎖定（嘗試次數過多），裝置需要重置才能繼續使用。";
        case FidoNativeError::PinNotSet:
            return "此裝置尚未設定 PIN，請先至「PIN 管理」頁設定。";
        case FidoNativeError::PinRequired:
            return "此操作需要 PIN，請先輸入 PIN。";
        case FidoNativeError::PinAuthBlocked:
            return "PIN 驗證暫時封鎖，請重新插拔裝置後再試。";
        case FidoNativeError::PinPolicyViolation:
            return "新 PIN 不符合裝置的複雜度要求（長度或字元限制）。";
        case FidoNativeError::PinTokenExpired:
            return "PIN 工作階段已過期，請重新輸入 PIN。";
        case FidoNativeError::NotAllowed:
            return "操作被裝置拒絕。若要重置，請在插入後 5 秒內立即執行，並按下實體按鈕。";
        case FidoNativeError::ActionTimeout:
            return "觸碰確認已逾時。\n請於 10 秒內重試並觸碰金鑰。";
        case FidoNativeError::Cancelled:
            return "操作已取消。";
        case FidoNativeError::Unsupported:
            return "此裝置不支援此功能。";
        case FidoNativeError::NoCredentials:
            return "此 Relying Party 下沒有任何憑證。";
        case FidoNativeError::NotFound:
            return "找不到指定項目，可能已被刪除或不存在。";
        case FidoNativeError::InvalidCredential:
            return "憑證無效或已損毀。";
        case FidoNativeError::KeyStoreFull:
            return "裝置儲存空間已滿，請先刪除部分憑證。";
        case FidoNativeError::CredentialExcluded:
            return "此憑證已存在於裝置，無法重複建立。";
        case FidoNativeError::UvBlocked:
            return "使用者驗證（生物辨識）已鎖定，請聯絡裝置製造商。";
        case FidoNativeError::UvInvalid:
            return "使用者驗證（生物辨識）失敗。";
        case FidoNativeError::KestuKeyBlocked:
        case FidoNativeError::KestuKeyUnconfirmed:
        case FidoNativeError::Unknown:
        default:
            return "發生未知錯誤，請查看下方技術詳情。";
    }
}

std::optional<std::string> FidoErrorMapper::StatusMessage(int32_t code) {
    // None of the kinds says that another program is using the key (a browser's pending
    // request holds it): its own words, which do not send the person to unplug the key and
    // abort that request.
    if (code == FidoStatusCodes::KeyBusy)
        return "另一個程式正在使用這把金鑰。請先完成或關閉該程式的要求，然後再試一次。";
    // A key that is attached and did not answer is not disconnected: most often another
    // program's request holds it on a channel of its own, so that comes first, and unplugging
    // (which aborts that request) last.
    if (FidoStatusCodes::IsNotAnswering(code))
        return "金鑰沒有回應，可能有另一個程式正在使用它。請先完成或關閉該程式的要求，然後再試一次；"
               "若仍無回應，再將金鑰拔除後重新插入。";
    return std::nullopt;
}

FidoErrorMapping FidoErrorMapper::Map(int32_t code) {
    const FidoNativeError kind = ToNativeError(code);
    return FidoErrorMapping{kind, StatusMessage(code).value_or(ToUserMessage(kind))};
}

}  // namespace VeyraKeyManager::Native::Interop
