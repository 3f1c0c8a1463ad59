/*
 * Records each ICoreBridge call as a Call with a rising id and keeps it pending until a test
 * completes it by id, or as the oldest or latest pending call of its kind. The caller's typed
 * completion is wrapped to take the variant Answer; completing turns the Answer back into the type
 * that call expects, and a wrong alternative fails the test and hands the caller a default value.
 * Completing removes the entry and runs the completion at once, except that an entry whose context
 * object has been destroyed is removed without running. Static helpers build ready-made results,
 * device rows, relying parties and credential rows for tests to answer with.
 */
#include "FakeCoreBridge.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Moves out the alternative the call expects. On a mismatch the test fails and the caller gets a
// value-initialised T: a disengaged optional for most ops, or an empty list for enumerateDevices.
template <typename T>
T answerAs(FakeCoreBridge::Answer& answer, FakeCoreBridge::Op op) {
    if (auto* value = std::get_if<T>(&answer)) return std::move(*value);
    ADD_FAILURE() << "answer of the wrong type for " << toString(op);
    return T{};
}

// The manifest also accepts a plain list.
template <>
std::optional<QList<DeviceRow>> answerAs<std::optional<QList<DeviceRow>>>(FakeCoreBridge::Answer& answer,
                                                                          FakeCoreBridge::Op op) {
    // A bare list is wrapped into an engaged optional, so devicesAt(...) can answer the manifest
    // directly. An empty bare list therefore differs from noAnswer, which gives a disengaged
    // optional.
    if (auto* list = std::get_if<QList<DeviceRow>>(&answer)) return std::move(*list);
    if (auto* value = std::get_if<std::optional<QList<DeviceRow>>>(&answer)) return std::move(*value);
    ADD_FAILURE() << "answer of the wrong type for " << toString(op);
    return std::nullopt;
}

}  // namespace

// These names appear only in failure messages. "?" is reached only by a value outside the enum.
const char* toString(FakeCoreBridge::Op op) {
    switch (op) {
        case FakeCoreBridge::Op::enumerateDevices:
            return "enumerateDevices";
        case FakeCoreBridge::Op::enumerateManifest:
            return "enumerateManifest";
        case FakeCoreBridge::Op::verifyTouch:
            return "verifyTouch";
        case FakeCoreBridge::Op::getRetryCount:
            return "getRetryCount";
        case FakeCoreBridge::Op::setPin:
            return "setPin";
        case FakeCoreBridge::Op::changePin:
            return "changePin";
        case FakeCoreBridge::Op::getCredentialOverview:
            return "getCredentialOverview";
        case FakeCoreBridge::Op::getCredentials:
            return "getCredentials";
        case FakeCoreBridge::Op::getAllCredentials:
            return "getAllCredentials";
        case FakeCoreBridge::Op::renameCredential:
            return "renameCredential";
        case FakeCoreBridge::Op::deleteCredential:
            return "deleteCredential";
        case FakeCoreBridge::Op::resetDoubleTouch:
            return "resetDoubleTouch";
    }
    return "?";
}

template <typename T>
void FakeCoreBridge::record(Call call, QObject* context, Completion<T> done) {
    // Ids are handed out here from 1 upward in order of arrival, so 0 never belongs to a real
    // call; completeOldest and completeLatest rely on that.
    call.id = nextId_++;
    calls_.append(call);
    const Op op = call.op;
    // hasContext records whether a context was given at all, because a null QPointer cannot tell
    // "never given" from "destroyed". op is captured by value so the conversion can name the op if
    // the answer has the wrong type.
    pending_.append(Pending{call, QPointer<QObject>(context), context != nullptr,
                            [op, done = std::move(done)](Answer answer) { done(answerAs<T>(answer, op)); }});
}

// calls_ is never pruned, so this includes calls already completed, in order of arrival.
QList<FakeCoreBridge::Call> FakeCoreBridge::callsOf(Op op) const {
    QList<Call> result;
    for (const Call& call : calls_)
        if (call.op == op) result.append(call);
    return result;
}

QList<FakeCoreBridge::Call> FakeCoreBridge::pending() const {
    QList<Call> result;
    for (const Pending& entry : pending_) result.append(entry.call);
    return result;
}

int FakeCoreBridge::pendingCountOf(Op op) const {
    int count = 0;
    for (const Pending& entry : pending_)
        if (entry.call.op == op) ++count;
    return count;
}

// Scans from the front, so among calls of the same kind the earliest one wins. If there is none,
// the test fails and a Call with id 0 is returned.
FakeCoreBridge::Call FakeCoreBridge::oldestPending(Op op) const {
    for (const Pending& entry : pending_)
        if (entry.call.op == op) return entry.call;
    ADD_FAILURE() << "no pending " << toString(op) << " call";
    return Call{};
}

// Same as oldestPending, but it scans from the back, so the most recent call of that kind is
// found.
FakeCoreBridge::Call FakeCoreBridge::latestPending(Op op) const {
    for (auto it = pending_.crbegin(); it != pending_.crend(); ++it)
        if (it->call.op == op) return it->call;
    ADD_FAILURE() << "no pending " << toString(op) << " call";
    return Call{};
}

void FakeCoreBridge::complete(int callId, Answer answer) {
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        if (pending_[i].call.id != callId) continue;
        // The entry is taken out before its completion runs. A completion that starts a new call
        // therefore appends to pending_ cleanly, and pending counts already leave out the finished
        // call.
        Pending entry = pending_.takeAt(i);
        // A dropped answer is still removed. Completing the same id again finds nothing and fails
        // the test.
        if (entry.hasContext && entry.context.isNull()) return;  // the caller is gone: answer dropped
        entry.finish(std::move(answer));
        return;
    }
    ADD_FAILURE() << "no pending call with id " << callId;
}

// enumerateDevices gets an empty list because its completion does not take an optional. The
// manifest, overview and credential listings get disengaged optionals of their own result types,
// and every remaining op falls to the BridgeResult default.
FakeCoreBridge::Answer FakeCoreBridge::noAnswer(Op op) {
    switch (op) {
        case Op::enumerateDevices:
            return QList<DeviceRow>{};
        case Op::enumerateManifest:
            return std::optional<QList<DeviceRow>>{};
        case Op::getCredentialOverview:
            return std::optional<CredentialOverviewResult>{};
        case Op::getCredentials:
        case Op::getAllCredentials:
            return std::optional<CredentialsResult>{};
        default:
            return std::optional<BridgeResult>{};
    }
}

void FakeCoreBridge::completeOldestWithoutAnswer(Op op) {
    completeOldest(op, noAnswer(op));
}

void FakeCoreBridge::completeOldest(Op op, Answer answer) {
    const Call call = oldestPending(op);
    // An id of 0 means oldestPending has already failed the test, so nothing is completed.
    if (call.id != 0) complete(call.id, std::move(answer));
}

void FakeCoreBridge::completeLatest(Op op, Answer answer) {
    const Call call = latestPending(op);
    if (call.id != 0) complete(call.id, std::move(answer));
}

// --- ready-made answers -----------------------------------------------------------------

BridgeResult FakeCoreBridge::okResult(std::optional<qint64> retries) {
    // A success always carries the code "Ok". retries is passed through unchanged so PIN tests can
    // report counts; it is left empty unless given.
    BridgeResult result;
    result.ok = true;
    result.errorCode = QStringLiteral("Ok");
    result.retries = retries;
    return result;
}

// Sets ok to false and copies the code, message and optional detail as given, with nothing
// translated.
BridgeResult FakeCoreBridge::failure(const QString& errorCode, const QString& userMessage,
                                     std::optional<QString> technicalDetail) {
    BridgeResult result;
    result.ok = false;
    result.errorCode = errorCode;
    result.userMessage = userMessage;
    result.technicalDetail = std::move(technicalDetail);
    return result;
}

BridgeResult FakeCoreBridge::notAnswering() {
    // Goes through failure(), so the result has ok false, the code "Unknown" and "FIDO_ERR_RX" as
    // its technical detail.
    return failure(QStringLiteral("Unknown"),
                   QStringLiteral("金鑰沒有回應，可能有另一個程式正在使用它。請先完成或關閉該程式的要求，"
                                  "然後再試一次；若仍無回應，再將金鑰拔除後重新插入。"),
                   QStringLiteral("FIDO_ERR_RX"));
}

// existing and remaining are stored as given; nothing checks them against the number of parties.
CredentialOverviewResult FakeCoreBridge::overview(qint64 existing, qint64 remaining,
                                                  const QList<RelyingParty>& parties) {
    CredentialOverviewResult result;
    result.ok = true;
    result.errorCode = QStringLiteral("Ok");
    result.existingCount = existing;
    result.remainingSlots = remaining;
    result.relyingParties = parties;
    return result;
}

// The failing counterpart of overview(): ok is false and the counts and parties are left at their
// defaults.
CredentialOverviewResult FakeCoreBridge::overviewFailure(const QString& errorCode, const QString& userMessage,
                                                         std::optional<QString> technicalDetail) {
    CredentialOverviewResult result;
    result.ok = false;
    result.errorCode = errorCode;
    result.userMessage = userMessage;
    result.technicalDetail = std::move(technicalDetail);
    return result;
}

// The rows are stored as given, in their order, under the code "Ok".
CredentialsResult FakeCoreBridge::credentialList(const QList<CredentialRow>& rows) {
    CredentialsResult result;
    result.ok = true;
    result.errorCode = QStringLiteral("Ok");
    result.credentials = rows;
    return result;
}

// Unlike the other failures, this one takes no technical detail.
CredentialsResult FakeCoreBridge::credentialsFailure(const QString& errorCode, const QString& userMessage) {
    CredentialsResult result;
    result.ok = false;
    result.errorCode = errorCode;
    result.userMessage = userMessage;
    return result;
}

// Every capability flag is set to true and only hasPin varies. The display name is "Key " plus the
// path, so "a" gives "Key a", and PINs may be 4 to 63 long.
DeviceRow FakeCoreBridge::device(const QString& path, qint64 vendorId, qint64 productId, bool hasPin) {
    DeviceRow row;
    row.path = path;
    row.displayName = QStringLiteral("Key ") + path;
    row.productName = QStringLiteral("Test Key");
    row.manufacturer = QStringLiteral("Test Maker");
    row.vendorId = vendorId;
    row.productId = productId;
    row.isFido2 = true;
    row.supportsCredman = true;
    row.supportsPin = true;
    row.hasPin = hasPin;
    row.minPinLength = 4;
    row.maxPinLength = 63;
    return row;
}

// Fills the first and third fields with the id and leaves the second empty.
RelyingParty FakeCoreBridge::party(const QString& id) {
    return RelyingParty{id, std::nullopt, id};
}

CredentialRow FakeCoreBridge::credential(const QString& idHex, const QString& rpId) {
    return CredentialRow{idHex, QStringLiteral("75736572"), rpId, QStringLiteral("user@") + rpId,
                         std::nullopt};
}

// --- ICoreBridge ------------------------------------------------------------------------

namespace {
// Only op and path are set here; each override then fills in the arguments it takes, leaving the
// other fields at their defaults.
FakeCoreBridge::Call newCall(FakeCoreBridge::Op op, const QString& path = {}) {
    FakeCoreBridge::Call call;
    call.op = op;
    call.path = path;
    return call;
}
}  // namespace

// Neither listing has a path, so its Call's path stays empty.
void FakeCoreBridge::enumerateDevices(QObject* context, Completion<QList<DeviceRow>> done) {
    Call call = newCall(Op::enumerateDevices);
    record(call, context, std::move(done));
}

void FakeCoreBridge::enumerateManifest(QObject* context, Completion<std::optional<QList<DeviceRow>>> done) {
    Call call = newCall(Op::enumerateManifest);
    record(call, context, std::move(done));
}

void FakeCoreBridge::verifyTouch(const QString& path, qint32 timeoutMs, QObject* context,
                                 Completion<std::optional<BridgeResult>> done) {
    Call call = newCall(Op::verifyTouch, path);
    // The timeout is recorded so tests can check what the view model asked for.
    call.timeoutMs = timeoutMs;
    record(call, context, std::move(done));
}

void FakeCoreBridge::getRetryCount(const QString& path, QObject* context,
                                   Completion<std::optional<BridgeResult>> done) {
    Call call = newCall(Op::getRetryCount, path);
    record(call, context, std::move(done));
}

void FakeCoreBridge::setPin(const QString& path, const QString& newPin, QObject* context,
                            Completion<std::optional<BridgeResult>> done) {
    Call call = newCall(Op::setPin, path);
    // The new PIN goes into pin, for setPin as for changePin, so a test reads call.pin for the new
    // PIN in both.
    call.pin = newPin;
    record(call, context, std::move(done));
}

void FakeCoreBridge::changePin(const QString& path, const QString& currentPin, const QString& newPin,
                               QObject* context, Completion<std::optional<BridgeResult>> done) {
    Call call = newCall(Op::changePin, path);
    // The current PIN is kept apart in currentPin, and the new one goes into pin as it does for
    // setPin.
    call.currentPin = currentPin;
    call.pin = newPin;
    record(call, context, std::move(done));
}

void FakeCoreBridge::getCredentialOverview(const QString& path, const std::optional<QString>& pin,
                                           QObject* context,
                                           Completion<std::optional<CredentialOverviewResult>> done) {
    Call call = newCall(Op::getCredentialOverview, path);
    // The optional PIN is stored as given, so a call made without a PIN records std::nullopt.
    call.pin = pin;
    record(call, context, std::move(done));
}

void FakeCoreBridge::getCredentials(const QString& path, const QString& rpId,
                                    const std::optional<QString>& pin, QObject* context,
                                    Completion<std::optional<CredentialsResult>> done) {
    Call call = newCall(Op::getCredentials, path);
    // getCredentials records its single rp id in rpId, while getAllCredentials below records its
    // list in rpIds.
    call.rpId = rpId;
    call.pin = pin;
    record(call, context, std::move(done));
}

void FakeCoreBridge::getAllCredentials(const QString& path, const QStringList& rpIds,
                                       const std::optional<QString>& pin, QObject* context,
                                       Completion<std::optional<CredentialsResult>> done) {
    Call call = newCall(Op::getAllCredentials, path);
    call.rpIds = rpIds;
    call.pin = pin;
    record(call, context, std::move(done));
}

void FakeCoreBridge::renameCredential(const QString& path, const QString& credentialIdHex,
                                      const QString& userIdHex, const std::optional<QString>& userName,
                                      const QString& newDisplayName, const std::optional<QString>& pin,
                                      QObject* context, Completion<std::optional<BridgeResult>> done) {
    Call call = newCall(Op::renameCredential, path);
    // Every identifying argument is recorded, so a test can check exactly which credential and
    // user were renamed and to what name.
    call.credentialIdHex = credentialIdHex;
    call.userIdHex = userIdHex;
    call.userName = userName;
    call.newDisplayName = newDisplayName;
    call.pin = pin;
    record(call, context, std::move(done));
}

void FakeCoreBridge::deleteCredential(const QString& path, const QString& credentialIdHex,
                                      const std::optional<QString>& pin, QObject* context,
                                      Completion<std::optional<BridgeResult>> done) {
    Call call = newCall(Op::deleteCredential, path);
    // Only the credential id and PIN are recorded besides the path.
    call.credentialIdHex = credentialIdHex;
    call.pin = pin;
    record(call, context, std::move(done));
}

void FakeCoreBridge::resetDoubleTouch(const QString& path, QObject* context,
                                      Completion<std::optional<BridgeResult>> done) {
    // A reset records nothing but its path.
    Call call = newCall(Op::resetDoubleTouch, path);
    record(call, context, std::move(done));
}
