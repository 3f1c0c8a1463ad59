#pragma once

#include "Services/CoreExports.h"
#include "Services/ICoreBridge.h"

#include <QString>

#include <memory>

// The real bridge: each operation runs its export on a thread of its own (a call may
// block for a minute, so never a small shared pool), decodes the answer there,
// releases it exactly once and posts the record to the main thread, where the
// completion runs while its context object is alive.
//
// Before each operation, as long as no attempt has succeeded, the core is initialised
// with the folder holding libfido2; a failed attempt prints one line on standard
// output and the operation runs anyway.
class CoreBridge final : public ICoreBridge {
public:
    // The library folder by the application's rule (defaultNativeLibDir()).
    CoreBridge();
    // A given library folder and export table (tests).
    explicit CoreBridge(const QString& nativeLibDir, const CoreExports& exports = CoreExports::library());
    ~CoreBridge() override;

    // The application's bridge.
    static CoreBridge& shared();

    // `<executable dir>/../lib/veyrakey-manager` when libfido2.so.1 is there, else the
    // folder fixed at build time (not checked).
    static QString defaultNativeLibDir();
    // The same rule for the program in `executableDir`.
    static QString nativeLibDirFor(const QString& executableDir);

    // Results reach the main thread only while delivery is open, as it is from the start.
    // The application closes it before QApplication is destroyed: closing waits for a
    // hand-over under way, and a call that finishes later drops its result on its own
    // thread (its answer already freed), so no hand-over touches the application object
    // while or after it is torn down. Opening again serves a later application object.
    static void openResultDelivery();
    static void closeResultDelivery();
    // Keeps delivery open while it lives; declared right after the QApplication, it closes
    // delivery before the application object goes, on every way out of main.
    class ResultDeliveryScope {
    public:
        ResultDeliveryScope() { openResultDelivery(); }
        ~ResultDeliveryScope() { closeResultDelivery(); }
        ResultDeliveryScope(const ResultDeliveryScope&) = delete;
        ResultDeliveryScope& operator=(const ResultDeliveryScope&) = delete;
    };

    QString nativeLibDir() const;
    bool isInitialized() const;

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

    struct State;

private:
    // Runs body(exports) on a new thread after initializeIfNeeded() and posts its value.
    template <typename T, typename Body>
    void run(QObject* context, Completion<T> done, Body body);

    std::shared_ptr<State> state_;
};
