#include "services/FidoDeviceService.h"

#include <string>

#include "native/CoreErrors.h"
#include "native/FidoException.h"
#include "native/FidoStatusCodes.h"
#include "native/ProcessLifetime.h"
#include "services/AsyncRunner.h"
#include "services/KestuKeyDetector.h"
#include "services/KestuKeyRegistry.h"
#include "services/KnownDeviceRows.h"
#include "services/TextRules.h"

namespace VeyraKeyManager::Core::Services {

using Kestu::KestuKeyDetector;
using Kestu::KestuKeyRegistry;
using Kestu::KestuKeyStatus;
using Models::DeviceCapabilities;
using Models::FidoDeviceInfo;

namespace {

constexpr std::int32_t kDefaultMaxPinLength = 63;
constexpr std::int32_t kDefaultMinPinLength = 4;
constexpr const char* kDefaultCtapVersion = "CTAP2";

FidoDeviceInfo InfoFromEntry(const Native::DeviceEntry& entry, bool isFido2, DeviceCapabilities capabilities,
                             bool kestuPending, bool probePending) {
    return FidoDeviceInfo{entry.Path,      entry.ProductName, entry.Manufacturer,      entry.VendorId,
                          entry.ProductId, isFido2,           std::move(capabilities), kestuPending,
                          probePending,    entry.PortPath,    entry.SerialNumber};
}

// What the attachment alone tells of a key: the manifest's row.
FidoDeviceInfo UnprobedInfo(const Native::DeviceEntry& entry, bool kestuPending) {
    return InfoFromEntry(entry, true, FidoDeviceService::DefaultManifestCapabilities(), kestuPending, true);
}

// A session that could not be opened because the key cannot be probed at the moment, not because
// anything is wrong with it: the gate is held by another operation, another program holds the
// key, or the key is attached and gave no answer (it serves another program's request).
bool ProbeCannotRunNow(int32_t code) {
    return code == Native::FidoStatusCodes::GateTimeout || code == Native::FidoStatusCodes::KeyBusy ||
           Native::FidoStatusCodes::IsNotAnswering(code);
}

}  // namespace

FidoDeviceService::FidoDeviceService(std::shared_ptr<ILogger> logger,
                                     std::shared_ptr<Native::IFidoDeviceSessionFactory> factory,
                                     std::shared_ptr<Native::IFidoDeviceEnumerator> enumerator)
    : logger_(NullLogger::Or(std::move(logger))),
      factory_(std::move(factory)),
      enumerator_(std::move(enumerator)) {}

std::future<std::vector<FidoDeviceInfo>> FidoDeviceService::EnumerateDevicesAsync(
    std::stop_token token) const {
    return AsyncRunner::Run(token, [self = *this, token] { return self.DoEnumerate(token); });
}

std::future<std::vector<FidoDeviceInfo>> FidoDeviceService::GetManifestDevicesAsync(
    std::stop_token token) const {
    return AsyncRunner::Run(token, [self = *this] { return self.BuildManifest(); });
}

const DeviceCapabilities& FidoDeviceService::DefaultManifestCapabilities() {
    static Native::ProcessLifetime<const DeviceCapabilities> capabilities(
        DeviceCapabilities{false, true, false, kDefaultMaxPinLength, kDefaultMinPinLength, std::nullopt,
                           std::nullopt, kDefaultCtapVersion, false});
    return capabilities.get();
}

bool FidoDeviceService::IsWinHelloEntry(const Native::DeviceEntry& entry) {
    return TextRules::StartsWithIgnoreCase(entry.Path, "windows://") ||
           (TextRules::ContainsIgnoreCase(entry.ProductName, "Hello") &&
            TextRules::ContainsIgnoreCase(entry.Manufacturer, "Microsoft"));
}

bool FidoDeviceService::IsUnchecked(const Native::DeviceEntry& entry) {
    return KestuKeyDetector::IsCandidate(entry.ProductName, entry.Manufacturer) &&
           !KestuKeyRegistry::Get(entry.Path).has_value();
}

std::vector<Native::DeviceEntry> FidoDeviceService::VisibleEntries() const {
    std::vector<Native::DeviceEntry> entries;
    if (enumerator_) entries = enumerator_->EnumerateDevicePaths();
    std::erase_if(entries, [](const Native::DeviceEntry& entry) { return IsWinHelloEntry(entry); });

    std::vector<std::string> livePaths;
    livePaths.reserve(entries.size());
    for (const Native::DeviceEntry& entry : entries) livePaths.push_back(entry.Path);
    KestuKeyRegistry::Prune(livePaths);
    KnownDeviceRows::Prune(livePaths);

    std::erase_if(entries, [](const Native::DeviceEntry& entry) {
        return KestuKeyRegistry::Get(entry.Path) == KestuKeyStatus::KestuKey;
    });
    return entries;
}

std::vector<FidoDeviceInfo> FidoDeviceService::BuildManifest() const {
    std::vector<FidoDeviceInfo> devices;
    for (const Native::DeviceEntry& entry : VisibleEntries()) {
        devices.push_back(UnprobedInfo(entry, IsUnchecked(entry)));
    }
    LeaveOutKnownKestuKeys(devices);
    return devices;
}

void FidoDeviceService::LeaveOutKnownKestuKeys(std::vector<FidoDeviceInfo>& devices) {
    std::erase_if(devices, [](const FidoDeviceInfo& device) {
        return KestuKeyRegistry::Get(device.Path) == KestuKeyStatus::KestuKey;
    });
}

std::vector<FidoDeviceInfo> FidoDeviceService::DoEnumerate(std::stop_token token) const {
    const std::vector<Native::DeviceEntry> entries = VisibleEntries();
    logger_->Log(LogLevel::Debug, "fido_dev_info_manifest 偵測到 {Count} 個裝置",
                 {{"Count", static_cast<long long>(entries.size())}});

    std::vector<FidoDeviceInfo> devices;
    // Once another operation has kept the gate for a whole wait, the rest of the listing does not
    // wait for it again: one bounded wait per listing, not one per key.
    int32_t gateWaitMs = ListingGateTimeoutMs;
    for (const Native::DeviceEntry& entry : entries) {
        if (token.stop_requested()) throw Native::FidoOperationCancelled();
        try {
            const std::unique_ptr<Native::IFidoDeviceSession> session =
                factory_->Open(entry.Path, gateWaitMs);
            if (session->IsWinHello()) continue;
            const KestuCheck kestu = CheckKestu(*session, entry, token);
            if (kestu == KestuCheck::KestuKey) continue;
            if (kestu == KestuCheck::Undecided) {
                // Not listed as checked without a probe that decided: what the attachment tells,
                // and the next full listing probes it again.
                devices.push_back(UnprobedInfo(entry, true));
                continue;
            }
            std::optional<DeviceCapabilities> capabilities = BuildCapabilities(*session);
            if (!capabilities) {
                // Not described by capabilities nobody read, nor remembered so: listed as a key
                // that does not answer, and the next full listing reads it again.
                logger_->Log(LogLevel::Warning, "無法讀取裝置資訊 {Path}", {{"Path", entry.Path}});
                if (auto known = FromWhatIsKnown(entry)) devices.push_back(std::move(*known));
                continue;
            }
            const bool isFido2 = session->IsFido2();
            const bool supportsCredman = capabilities->SupportsCredman;
            devices.push_back(InfoFromEntry(entry, isFido2, std::move(*capabilities), false, false));
            KnownDeviceRows::Remember(devices.back());
            logger_->Log(LogLevel::Debug, "裝置 {Name} ({Path}): FIDO2={F2}, Credman={CM}",
                         {{"Name", entry.ProductName},
                          {"Path", entry.Path},
                          {"F2", isFido2},
                          {"CM", supportsCredman}});
        } catch (const Native::FidoException& e) {
            logger_->Log(LogLevel::Warning, "無法開啟裝置 {Path}: {Msg}",
                         {{"Path", entry.Path}, {"Msg", e.what()}});
            if (ProbeCannotRunNow(e.NativeCode())) {
                if (e.NativeCode() == Native::FidoStatusCodes::GateTimeout) gateWaitMs = 0;
                if (auto known = FromWhatIsKnown(entry)) devices.push_back(std::move(*known));
            }
        } catch (const std::exception& e) {
            logger_->Log(LogLevel::Warning, "查詢裝置 {Path} 發生例外: {Msg}",
                         {{"Path", entry.Path}, {"Msg", e.what()}});
        } catch (...) {
            logger_->Log(LogLevel::Warning, "查詢裝置 {Path} 發生例外: {Msg}",
                         {{"Path", entry.Path}, {"Msg", "unknown failure"}});
        }
    }
    LeaveOutKnownKestuKeys(devices);
    return devices;
}

std::optional<FidoDeviceInfo> FidoDeviceService::FromWhatIsKnown(const Native::DeviceEntry& entry) {
    // Its row from an earlier listing, which passed the Kestu check then (a key found to be a
    // Kestu key since is not among the visible entries).
    if (auto row = KnownDeviceRows::Recall(entry.Path)) return row;
    // Otherwise what the attachment tells, as in the manifest (unchecked for a Kestu candidate
    // without a verdict), marked so that the caller lists again until a listing has probed the key.
    return UnprobedInfo(entry, IsUnchecked(entry));
}

FidoDeviceService::KestuCheck FidoDeviceService::CheckKestu(Native::IFidoDeviceSession& session,
                                                            const Native::DeviceEntry& entry,
                                                            std::stop_token token) const {
    if (!KestuKeyDetector::IsCandidate(entry.ProductName, entry.Manufacturer)) return KestuCheck::Passed;
    if (!session.IsFido2()) return KestuCheck::Passed;
    if (const auto known = KestuKeyRegistry::Get(entry.Path))
        return *known == KestuKeyStatus::KestuKey ? KestuCheck::KestuKey : KestuCheck::Passed;

    const KestuKeyStatus status =
        KestuKeyDetector::ProbeWithoutTouchOrUnconfirmed(session, token, [&](std::exception_ptr failure) {
            logger_->Log(LogLevel::Warning, "讀取 KESTU key 標記失敗，暫時列出：{Path}",
                         {{"Path", entry.Path}}, std::move(failure));
        });

    // An undecided probe records nothing: the key stays unchecked.
    KestuKeyRegistry::Set(entry.Path, status);
    switch (status) {
        case KestuKeyStatus::KestuKey:
            logger_->Log(LogLevel::Information, "偵測到 KESTU key，不列出：{Path}", {{"Path", entry.Path}});
            return KestuCheck::KestuKey;
        case KestuKeyStatus::NotKestuKey:
            return KestuCheck::Passed;
        case KestuKeyStatus::Unconfirmed:
        default:
            return KestuCheck::Undecided;
    }
}

std::optional<DeviceCapabilities> FidoDeviceService::BuildCapabilities(Native::IFidoDeviceSession& session) {
    DeviceCapabilities capabilities;
    capabilities.SupportsPin = session.SupportsPin();
    capabilities.SupportsCredman = session.SupportsCredman();
    const bool supportsUv = session.SupportsUv();
    capabilities.HasPin = capabilities.SupportsPin && session.HasPin();

    capabilities.MaxPinLength = kDefaultMaxPinLength;
    capabilities.MinPinLength = kDefaultMinPinLength;
    capabilities.RemainingCredentials = std::nullopt;
    capabilities.CtapVersion = kDefaultCtapVersion;
    bool indicatesBiometrics = false;

    if (session.IsFido2()) {
        const std::optional<Native::CborInfo> read = session.GetCborInfo();
        if (!read) return std::nullopt;
        const Native::CborInfo& info = *read;
        capabilities.MaxPinLength = info.MaxPinLength > 0 ? info.MaxPinLength : kDefaultMaxPinLength;
        capabilities.MinPinLength = info.MinPinLength > 0 ? info.MinPinLength : kDefaultMinPinLength;
        if (info.RkRemaining >= 0) capabilities.RemainingCredentials = info.RkRemaining;
        capabilities.CtapVersion = info.CtapVersion;
        indicatesBiometrics = info.IndicatesBiometrics();
    }

    capabilities.SupportsBiometrics = supportsUv || indicatesBiometrics;
    capabilities.ExistingCredentials = std::nullopt;
    return capabilities;
}

}  // namespace VeyraKeyManager::Core::Services
