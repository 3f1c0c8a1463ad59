/*
 * Holds the passkey page of one selected key. Retargeting clears everything. loadOverview reads
 * the counts and relying parties with the typed PIN, doSelectRp then lists credentials, and rename
 * and delete reload the list and the counts. Every bridge call is bracketed by suspend() and
 * resume(), and each answer is checked against target_, which is bumped on every retarget, and for
 * lists also against rpLoadGeneration_, so stale answers change nothing. After a successful
 * overview the PIN moves from the editable text into loadedPin_, which later calls reuse, and the
 * list of all credentials is cached per key path and PIN. Public completions are posted to the
 * event loop through postCompletion.
 */
#include "ViewModels/CredentialsViewModel.h"

#include "Localization/LocalizationManager.h"
#include "Security/SecurePin.h"
#include "Services/ICoreBridge.h"
#include "ViewModels/DefaultBridge.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/PinText.h"
#include "ViewModels/PropertyAssign.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

// Equal when both are null or both hold equal PINs. A null against a set PIN counts as different,
// which is how ensureCacheSession notices that a PIN was gained or lost.
bool samePin(const std::shared_ptr<SecurePin>& a, const std::shared_ptr<SecurePin>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// Only these two codes trigger the extra retry-count read in appendRetryCountIfPinFailure; any
// other failure, or no code at all, skips it.
bool isPinFailure(const std::optional<QString>& errorCode) {
    return errorCode &&
           (*errorCode == QLatin1String("PinInvalid") || *errorCode == QLatin1String("PinAuthBlocked"));
}

}  // namespace

CredentialsViewModel::CredentialsViewModel(ICoreBridge* bridge, QObject* parent)
    : QObject(parent), bridge_(bridgeOrDefault(bridge)) {}

// Both PIN holders, the typed text and the loaded PIN, are cleared before the object goes away.
CredentialsViewModel::~CredentialsViewModel() {
    wipePinText(pin_);
    if (loadedPin_) loadedPin_->clear();
}

// --- properties ---------------------------------------------------------------------

void CredentialsViewModel::setPin(const QString& pin) {
    assignProperty(this, pin_, pin, &CredentialsViewModel::pinChanged);
}

void CredentialsViewModel::setBusy(bool busy) {
    assignProperty(this, isBusy_, busy, &CredentialsViewModel::isBusyChanged);
}

void CredentialsViewModel::setLoadingRks(bool loading) {
    assignProperty(this, isLoadingRks_, loading, &CredentialsViewModel::isLoadingRksChanged);
}

void CredentialsViewModel::setStatusMessage(const std::optional<QString>& message) {
    assignProperty(this, statusMessage_, message, &CredentialsViewModel::statusMessageChanged);
}

void CredentialsViewModel::setIsError(bool isError) {
    assignProperty(this, isError_, isError, &CredentialsViewModel::isErrorChanged);
}

void CredentialsViewModel::setExistingCount(const std::optional<qint64>& count) {
    assignProperty(this, existingCount_, count, &CredentialsViewModel::existingCountChanged);
}

void CredentialsViewModel::setRemainingSlots(const std::optional<qint64>& slots) {
    assignProperty(this, remainingSlots_, slots, &CredentialsViewModel::remainingSlotsChanged);
}

void CredentialsViewModel::setRelyingParties(const QList<RelyingParty>& parties) {
    assignProperty(this, relyingParties_, parties, &CredentialsViewModel::relyingPartiesChanged);
}

void CredentialsViewModel::setSelectedRpId(const std::optional<QString>& rpId) {
    assignProperty(this, selectedRpId_, rpId, &CredentialsViewModel::selectedRpIdChanged);
}

void CredentialsViewModel::setCredentials(const QList<CredentialRow>& credentials) {
    assignProperty(this, credentials_, credentials, &CredentialsViewModel::credentialsChanged);
}

void CredentialsViewModel::setHasLoadedOverview(bool loaded) {
    assignProperty(this, hasLoadedOverview_, loaded, &CredentialsViewModel::hasLoadedOverviewChanged);
}

// --- helpers ------------------------------------------------------------------------

void CredentialsViewModel::configure(DeviceListViewModel* deviceList) {
    deviceList_ = deviceList;
}

void CredentialsViewModel::setPinState(PinManagementViewModel* pinState) {
    // Connections to the previous PIN page are removed first, so swapping it never leaves two
    // sources feeding pinStateChanged. All four PIN signals are forwarded as that one signal, and
    // it is emitted here once because the derived values may have changed with the source.
    if (pinState_) disconnect(pinState_, nullptr, this, nullptr);
    pinState_ = pinState;
    if (pinState_) {
        for (auto signal : {&PinManagementViewModel::pinLockChanged, &PinManagementViewModel::retriesChanged,
                            &PinManagementViewModel::retriesUnreadableChanged,
                            &PinManagementViewModel::isReadingRetriesChanged})
            connect(pinState_, signal, this, &CredentialsViewModel::pinStateChanged);
    }
    Q_EMIT pinStateChanged();
}

namespace {

// The PIN page's view model when it shows the same key.
PinManagementViewModel* samePinKey(PinManagementViewModel* pinState, const std::optional<DeviceRow>& device) {
    // The PIN page's lock and retry state apply only when it shows the same device path as this
    // page. Otherwise the accessors below fall back to none, empty or false.
    if (!pinState || !device || !pinState->device() || pinState->device()->path != device->path)
        return nullptr;
    return pinState;
}

}  // namespace

PinManagementViewModel::PinLock CredentialsViewModel::pinLock() const {
    const PinManagementViewModel* pin = samePinKey(pinState_, device_);
    return pin ? pin->pinLock() : PinManagementViewModel::PinLock::none;
}

std::optional<qint64> CredentialsViewModel::pinRetries() const {
    const PinManagementViewModel* pin = samePinKey(pinState_, device_);
    return pin ? pin->retries() : std::nullopt;
}

std::optional<QString> CredentialsViewModel::pinRetriesUnreadable() const {
    const PinManagementViewModel* pin = samePinKey(pinState_, device_);
    return pin ? pin->retriesUnreadable() : std::nullopt;
}

bool CredentialsViewModel::isReadingPinRetries() const {
    const PinManagementViewModel* pin = samePinKey(pinState_, device_);
    return pin && pin->isReadingRetries();
}

// Does nothing unless the PIN page shows the same key.
void CredentialsViewModel::readPinRetriesAgain() {
    if (PinManagementViewModel* pin = samePinKey(pinState_, device_)) pin->readRetriesAgain();
}

bool CredentialsViewModel::supportsPasskeyManagement() const {
    return device_ && supportsPasskeyManagement(*device_);
}

// Needs credential management plus a way to verify the user, either a PIN or biometrics. For
// example, credman with neither of them gives false.
bool CredentialsViewModel::supportsPasskeyManagement(const DeviceRow& device) {
    return device.supportsCredman && (device.supportsPin || device.supportsBiometrics);
}

void CredentialsViewModel::suspend() {
    // Device polling is paused while the key is in use. Each suspend below is matched by a resume
    // at the start of the answering callback, whether or not that answer turns out to be stale.
    if (deviceList_) deviceList_->suspendPolling();
}

void CredentialsViewModel::resume() {
    if (deviceList_) deviceList_->resumePolling();
}

std::optional<QString> CredentialsViewModel::loadedPinText() const {
    // Empty when the overview was loaded without a PIN, so later list, rename and delete calls
    // also go without one.
    if (!loadedPin_) return std::nullopt;
    return loadedPin_->stringValue();
}

// --- re-targeting -------------------------------------------------------------------

void CredentialsViewModel::load(const DeviceRow& device) {
    retarget(device);
}

void CredentialsViewModel::forgetDevice() {
    retarget(std::nullopt);
}

// target_ is bumped first, so any answer that lands afterwards is recognised as stale.
// rpLoadGeneration_ is bumped and isLoadingRks is cleared here because stale list answers return
// without clearing that flag themselves.
void CredentialsViewModel::retarget(const std::optional<DeviceRow>& device) {
    ++target_;  // answers still in flight for the previous key are not applied
    device_ = device;
    wipePinText(pin_);
    Q_EMIT pinChanged();
    status_.clear();
    setIsError(false);
    setRelyingParties({});
    setCredentials({});
    setSelectedRpId(std::nullopt);
    setExistingCount(std::nullopt);
    setRemainingSlots(std::nullopt);
    // The loaded PIN is cleared in place before the pointer is released. cacheSessionPin_ may
    // share the same object and is reset just below.
    if (loadedPin_) loadedPin_->clear();
    loadedPin_.reset();
    setHasLoadedOverview(false);
    allCredentialsCache_.reset();
    cacheSessionDevicePath_.reset();
    cacheSessionPin_.reset();
    ++rpLoadGeneration_;
    setLoadingRks(false);
    Q_EMIT entriesRestarted();
    Q_EMIT pinStateChanged();
}

// --- overview -----------------------------------------------------------------------

void CredentialsViewModel::loadOverview(Completion done) {
    // A key that cannot list its passkeys, or whose PIN is blocked, would only refuse.
    if (!device_ || isBusy_ || !supportsPasskeyManagement() ||
        pinLock() != PinManagementViewModel::PinLock::none) {
        // A refusal still completes, and it is posted so that done never runs inside this call.
        postCompletion(this, std::move(done));
        return;
    }
    setBusy(true);
    status_.clear();
    setIsError(false);
    Q_EMIT entriesRestarted();

    // Target, path and PIN are captured now, because the callback has to work even if device_ or
    // the typed text change meanwhile. The PIN is sent only to a key that reports having one.
    const quint64 target = target_;
    const QString path = device_->path;
    std::optional<QString> pinArgument;
    if (device_->hasPin) pinArgument = pin_;

    suspend();
    bridge_->getCredentialOverview(
        path, pinArgument, this,
        [this, target, path, pinArgument,
         done = std::move(done)](std::optional<CredentialOverviewResult> result) mutable {
            resume();
            if (target != target_) {
                // Re-targeted to another key meanwhile: nothing of this answer is applied
                // and nothing is started, least of all a list call with this PIN.
                setBusy(false);
                if (pinArgument) wipePinText(*pinArgument);
                postCompletion(this, std::move(done));
                return;
            }
            if (result && result->ok) {
                setExistingCount(result->existingCount);
                setRemainingSlots(result->remainingSlots);
                setRelyingParties(result->relyingParties.value_or(QList<RelyingParty>{}));
                // On success the typed PIN becomes the loaded PIN used by later calls, and both
                // text copies are wiped. A key without a PIN leaves loadedPin_ null.
                loadedPin_ = pinArgument ? std::make_shared<SecurePin>(*pinArgument) : nullptr;
                wipePinText(pin_);
                Q_EMIT pinChanged();
                if (pinArgument) wipePinText(*pinArgument);
                setHasLoadedOverview(true);
                setBusy(false);
                // The overview is followed by the all-parties list, and done is posted only after
                // that list answers. busy is already false by then, so only the loading flag is
                // set during the list call.
                doSelectRp(kAllRelyingParties, false, [this, done = std::move(done)]() mutable {
                    postCompletion(this, std::move(done));
                });
                return;
            }
            if (pinArgument) wipePinText(*pinArgument);  // the field keeps its own copy for correction
            // The failure code is passed to the PIN page so it can track the lock for this path. A
            // missing result carries no code and is not passed on.
            if (result && pinState_) pinState_->notePinAnswer(path, result->errorCode);
            Q_EMIT entriesRestarted();
            setIsError(true);
            status_.set([result] { return localizedMessageOrUnknown(result); });
            // busy stays true until the retry count has been read or skipped. Only then does it
            // clear and done get posted.
            appendRetryCountIfPinFailure(result ? std::optional<QString>(result->errorCode) : std::nullopt,
                                         path, target, [this, done = std::move(done)]() mutable {
                                             setBusy(false);
                                             postCompletion(this, std::move(done));
                                         });
        });
}

void CredentialsViewModel::appendRetryCountIfPinFailure(const std::optional<QString>& errorCode,
                                                        const QString& path, quint64 target, Then then) {
    // Not a PIN failure, so then runs at once, without any bridge call.
    if (!isPinFailure(errorCode)) {
        then();
        return;
    }
    suspend();
    bridge_->getRetryCount(path, this,
                           [this, target, path, then = std::move(then)](std::optional<BridgeResult> result) {
                               resume();
                               // The retry line is added only when the same key is still shown and
                               // a count came back. The current failure wording is captured and
                               // the localized Pin.RetriesRemaining text, filled with the count,
                               // is appended after a newline.
                               if (target == target_ && result && result->ok && result->retries) {
                                   if (pinState_) pinState_->noteRetries(path, *result->retries);
                                   status_.set([failure = status_.wording(), retries = *result->retries] {
                                       return (failure ? failure() : QString()) + QLatin1Char('\n') +
                                              LocalizationManager::shared()
                                                  .localized(QStringLiteral("Pin.RetriesRemaining"))
                                                  .arg(retries);
                                   });
                               }
                               then();
                           });
}

// Re-reads the counts and relying parties with the loaded PIN without touching busy. On failure
// the old values stay as they are and then still runs.
void CredentialsViewModel::refreshOverviewCounts(Then then) {
    if (!device_) {
        then();
        return;
    }
    const quint64 target = target_;
    setLoadingRks(true);
    suspend();
    bridge_->getCredentialOverview(
        device_->path, loadedPinText(), this,
        [this, target, then = std::move(then)](std::optional<CredentialOverviewResult> result) {
            resume();
            if (target != target_) {
                then();  // load() has already cleared isLoadingRks
                return;
            }
            setLoadingRks(false);
            if (result && result->ok) {
                setExistingCount(result->existingCount);
                setRemainingSlots(result->remainingSlots);
                setRelyingParties(result->relyingParties.value_or(QList<RelyingParty>{}));
            }
            then();
        });
}

// --- credential lists ---------------------------------------------------------------

void CredentialsViewModel::ensureCacheSession() {
    // The cache belongs to one key path and one loaded PIN. A different path, or a PIN that
    // compares unequal, discards it. For example, reloading the same key with another PIN drops
    // every cached row.
    if (!device_) return;
    const bool ownerChanged =
        cacheSessionDevicePath_ != device_->path || !samePin(loadedPin_, cacheSessionPin_);
    if (!ownerChanged) return;
    allCredentialsCache_.reset();
    cacheSessionDevicePath_ = device_->path;
    cacheSessionPin_ = loadedPin_;
}

void CredentialsViewModel::selectRp(const QString& rpId, bool forceRefresh, Completion done) {
    doSelectRp(rpId, forceRefresh,
               [this, done = std::move(done)]() mutable { postCompletion(this, std::move(done)); });
}

void CredentialsViewModel::doSelectRp(const QString& rpId, bool forceRefresh, Then then) {
    if (!device_) {
        then();
        return;
    }
    setSelectedRpId(rpId);
    // Every call bumps the generation, so only the newest selection's answer is applied. Older
    // answers only run their then.
    const qint64 generation = ++rpLoadGeneration_;
    ensureCacheSession();

    const bool all = rpId == kAllRelyingParties;
    // Without forceRefresh, a cached all-list serves both cases: the whole list for all parties,
    // or its rows filtered by rpId. then runs synchronously here, which is why selectRp wraps it
    // in postCompletion.
    if (!forceRefresh && allCredentialsCache_) {
        QList<CredentialRow> rows;
        if (all) {
            rows = *allCredentialsCache_;
        } else {
            for (const CredentialRow& row : *allCredentialsCache_)
                if (row.rpId == rpId) rows.append(row);
        }
        setCredentials(rows);
        status_.clear();
        setIsError(false);
        then();
        return;
    }

    setLoadingRks(true);
    status_.clear();
    setIsError(false);
    const quint64 target = target_;
    auto answered = [this, generation, target, all,
                     then = std::move(then)](std::optional<CredentialsResult> result) {
        resume();
        if (generation != rpLoadGeneration_ || target != target_) {
            then();  // a newer request (or another key) owns the list now
            return;
        }
        setLoadingRks(false);
        if (result && result->ok) {
            const QList<CredentialRow> rows = result->credentials.value_or(QList<CredentialRow>{});
            // Only the all-parties answer fills the cache, since a single party's rows would be
            // partial.
            if (all) allCredentialsCache_ = rows;
            setCredentials(rows);
        } else if (result && result->errorCode == QLatin1String("NoCredentials")) {
            if (all) allCredentialsCache_ = QList<CredentialRow>{};
            setCredentials({});
        } else {
            status_.set([result] { return localizedMessageOrUnknown(result); });
            setIsError(true);
        }
        then();
    };

    suspend();
    if (all) {
        QStringList ids;
        ids.reserve(relyingParties_.size());
        // The all-parties list is requested for the relying parties known from the last overview.
        for (const RelyingParty& party : relyingParties_) ids.append(party.id);
        bridge_->getAllCredentials(device_->path, ids, loadedPinText(), this, std::move(answered));
    } else {
        bridge_->getCredentials(device_->path, rpId, loadedPinText(), this, std::move(answered));
    }
}

// --- rename and delete --------------------------------------------------------------

void CredentialsViewModel::editCredential(const std::function<void(BridgeAnswer)>& call,
                                          std::function<void(quint64 target, Then finish)> reload,
                                          Completion done) {
    // Edits are refused while another operation or a list load is running, and done is still
    // posted.
    if (!device_ || isBusy_ || isLoadingRks_) {
        postCompletion(this, std::move(done));
        return;
    }
    setBusy(true);
    status_.clear();
    setIsError(false);
    const quint64 target = target_;
    suspend();
    // The call runs synchronously inside editCredential, so its by-reference captures in rename
    // and deleteCredential are still alive when it runs.
    call([this, target, reload = std::move(reload),
          done = std::move(done)](std::optional<BridgeResult> result) mutable {
        resume();
        // busy clears as soon as the edit answers, before any reload starts, so the reload shows
        // only its loading flag.
        setBusy(false);
        Then finish = [this, done = std::move(done)]() mutable { postCompletion(this, std::move(done)); };
        if (target != target_) {
            finish();  // another key is shown now: nothing is reloaded for it
            return;
        }
        if (!result || !result->ok) {
            status_.set([result] { return localizedMessageOrUnknown(result); });
            setIsError(true);
            finish();
            return;
        }
        // A successful edit drops the cache, so the reload fetches fresh rows from the key.
        allCredentialsCache_.reset();
        reload(target, std::move(finish));
    });
}

void CredentialsViewModel::rename(const CredentialRow& credential, const QString& newDisplayName,
                                  Completion done) {
    editCredential(
        [&](BridgeAnswer answered) {
            bridge_->renameCredential(device_->path, credential.credentialIdHex, credential.userIdHex,
                                      credential.userName, newDisplayName, loadedPinText(), this,
                                      std::move(answered));
        },
        // The list first, then the counts.
        [this](quint64 target, Then finish) {
            // For rename, the list is reloaded first with forceRefresh, then the counts. If the
            // key is retargeted between the two, the chain stops before the counts are read.
            auto reloadCounts = [this, target, finish = std::move(finish)]() mutable {
                if (target != target_) {
                    finish();
                    return;
                }
                refreshOverviewCounts(std::move(finish));
            };
            if (selectedRpId_)
                doSelectRp(*selectedRpId_, true, std::move(reloadCounts));
            else
                reloadCounts();
        },
        std::move(done));
}

void CredentialsViewModel::deleteCredential(const CredentialRow& credential, Completion done) {
    editCredential(
        [&](BridgeAnswer answered) {
            bridge_->deleteCredential(device_->path, credential.credentialIdHex, loadedPinText(), this,
                                      std::move(answered));
        },
        // The counts first: the reloaded relying parties decide the selection.
        [this](quint64 target, Then finish) {
            // For delete, the counts come first. If the deleted passkey was the last one of the
            // selected relying party, that party is gone from the reloaded list and the selection
            // falls back to all.
            refreshOverviewCounts([this, target, finish = std::move(finish)]() mutable {
                if (target != target_) {
                    finish();
                    return;
                }
                if (selectedRpId_ && *selectedRpId_ != kAllRelyingParties &&
                    std::none_of(relyingParties_.cbegin(), relyingParties_.cend(),
                                 [this](const RelyingParty& party) { return party.id == *selectedRpId_; }))
                    setSelectedRpId(kAllRelyingParties);
                // No relying parties are left, so the list and the cache are set empty without
                // asking the key again.
                if (relyingParties_.isEmpty()) {
                    allCredentialsCache_ = QList<CredentialRow>{};
                    setCredentials({});
                    finish();
                    return;
                }
                // With a selection, the list is reloaded with forceRefresh. Without one, nothing
                // more is fetched.
                if (selectedRpId_)
                    doSelectRp(*selectedRpId_, true, std::move(finish));
                else
                    finish();
            });
        },
        std::move(done));
}
