#pragma once

#include "Services/ICoreBridge.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

// A bridge for view-model tests: every call is recorded with its arguments and stays
// pending until the test completes it, at the moment and in the order it chooses.
// Completing runs the caller's completion at once (the test's call is never the call
// that started the operation), unless the caller's context object is gone.
class FakeCoreBridge final : public ICoreBridge {
public:
    enum class Op {
        enumerateDevices,
        enumerateManifest,
        verifyTouch,
        getRetryCount,
        setPin,
        changePin,
        getCredentialOverview,
        getCredentials,
        getAllCredentials,
        renameCredential,
        deleteCredential,
        resetDoubleTouch,
    };

    struct Call {
        int id = 0;  // order of arrival, from 1
        Op op{};
        QString path;
        qint32 timeoutMs = 0;
        std::optional<QString> pin;  // the PIN argument (the new PIN for setPin/changePin)
        std::optional<QString> currentPin;
        QString rpId;
        QStringList rpIds;
        QString credentialIdHex;
        QString userIdHex;
        std::optional<QString> userName;
        QString newDisplayName;
    };

    using Answer =
        std::variant<QList<DeviceRow>, std::optional<QList<DeviceRow>>, std::optional<BridgeResult>,
                     std::optional<CredentialOverviewResult>, std::optional<CredentialsResult>>;

    // --- what the view models called ---
    // Every call so far, in order of arrival.
    const QList<Call>& calls() const { return calls_; }
    QList<Call> callsOf(Op op) const;
    int countOf(Op op) const { return static_cast<int>(callsOf(op).size()); }
    // Calls not completed yet, in order of arrival.
    QList<Call> pending() const;
    int pendingCount() const { return static_cast<int>(pending_.size()); }
    int pendingCountOf(Op op) const;
    // The oldest pending call of that kind (fails the test when there is none).
    Call oldestPending(Op op) const;
    Call latestPending(Op op) const;

    // --- completing: by call id, or the oldest pending call of a kind ---
    void complete(int callId, Answer answer);
    void completeOldest(Op op, Answer answer);
    void completeLatest(Op op, Answer answer);
    // The bridge's answer when the core gave none (an empty list for the full listing).
    static Answer noAnswer(Op op);
    void completeOldestWithoutAnswer(Op op);

    // --- ready-made answers ---
    static BridgeResult okResult(std::optional<qint64> retries = std::nullopt);
    static BridgeResult failure(const QString& errorCode,
                                const QString& userMessage = QStringLiteral("Failed"),
                                std::optional<QString> technicalDetail = std::nullopt);
    // A key that is attached and does not answer, as the core words it (in Traditional Chinese).
    static BridgeResult notAnswering();
    static CredentialOverviewResult overview(qint64 existing, qint64 remaining,
                                             const QList<RelyingParty>& parties);
    static CredentialOverviewResult overviewFailure(const QString& errorCode,
                                                    const QString& userMessage = QStringLiteral("Failed"),
                                                    std::optional<QString> technicalDetail = std::nullopt);
    static CredentialsResult credentialList(const QList<CredentialRow>& rows);
    static CredentialsResult credentialsFailure(const QString& errorCode,
                                                const QString& userMessage = QStringLiteral("Failed"));
    static DeviceRow device(const QString& path, qint64 vendorId = 0x1209, qint64 productId = 0x0001,
                            bool hasPin = true);
    static RelyingParty party(const QString& id);
    static CredentialRow credential(const QString& idHex, const QString& rpId);

    // --- ICoreBridge ---
    void enumerateDevices(QObject* context, Completion<QList<DeviceRow>> done) override;
    void enumerateManifest(QObject* context, Completion<std::optional<QList<DeviceRow>>> done) override;
    void verifyTouch(const QString& path, qint32 timeoutMs, QObject* context,
                     Completion<std::optional<BridgeResult>> done) override;
    void getRetryCount(const QString& path, QObject* context,
                       Completion<std::optional<BridgeResult>> done) override;
    void setPin(const QString& path, const QString& newPin, QObject* context,
                Completion<std::optional<BridgeResult>> done) override;
    void changePin(const QString& path, const QString& currentPin, const QString& newPin, QObject* context,
                   Completion<std::optional<BridgeResult>> done) override;
    void getCredentialOverview(const QString& path, const std::optional<QString>& pin, QObject* context,
                               Completion<std::optional<CredentialOverviewResult>> done) override;
    void getCredentials(const QString& path, const QString& rpId, const std::optional<QString>& pin,
                        QObject* context, Completion<std::optional<CredentialsResult>> done) override;
    void getAllCredentials(const QString& path, const QStringList& rpIds, const std::optional<QString>& pin,
                           QObject* context, Completion<std::optional<CredentialsResult>> done) override;
    void renameCredential(const QString& path, const QString& credentialIdHex, const QString& userIdHex,
                          const std::optional<QString>& userName, const QString& newDisplayName,
                          const std::optional<QString>& pin, QObject* context,
                          Completion<std::optional<BridgeResult>> done) override;
    void deleteCredential(const QString& path, const QString& credentialIdHex,
                          const std::optional<QString>& pin, QObject* context,
                          Completion<std::optional<BridgeResult>> done) override;
    void resetDoubleTouch(const QString& path, QObject* context,
                          Completion<std::optional<BridgeResult>> done) override;

private:
    struct Pending {
        Call call;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void(Answer)> finish;
    };
    template <typename T>
    void record(Call call, QObject* context, Completion<T> done);

    QList<Call> calls_;
    QList<Pending> pending_;
    int nextId_ = 1;
};

const char* toString(FakeCoreBridge::Op op);

// --- helpers for view-model tests ---

// Delivers what the view models posted (completions, queued starts).
inline void drainPostedEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Completion flag for an asynchronous view-model operation.
struct Awaited {
    bool finished = false;
    std::function<void()> callback() {
        return [this] { finished = true; };
    }
};

inline QStringList pathsOf(const QList<DeviceRow>& rows) {
    QStringList paths;
    for (const DeviceRow& row : rows) paths.append(row.path);
    return paths;
}

inline QList<DeviceRow> devicesAt(const QStringList& paths) {
    QList<DeviceRow> rows;
    for (const QString& path : paths) rows.append(FakeCoreBridge::device(path));
    return rows;
}

// Waits for a condition while the event loop runs (for calls into the real core).
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
