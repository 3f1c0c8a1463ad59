#pragma once

#include "Models/BridgeResult.h"
#include "Models/CredentialOverviewResult.h"
#include "Models/CredentialsResult.h"
#include "Models/DeviceRow.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

// The application's road into the core library: one asynchronous operation per
// exported key-management function.
//
// Every operation returns at once. Its completion is always posted to the event
// loop of `context`'s thread (the main thread) and runs later, never inside the
// call that started it, and only while `context` is still alive; a call whose
// context is gone runs to its end in the background and its answer is dropped.
// Calls are neither serialised nor cancellable: several may be under way at once.
//
// A missing or undecodable answer of the core completes with std::nullopt (an
// empty list for enumerateDevices()); a decoded record that reports a failed
// operation (ok == false) is passed on unchanged.
//
// PIN arguments are handed to the core in scratch copies that the bridge wipes;
// the caller's own strings are never given to the core. An absent optional PIN
// is passed as a null pointer, an empty one as an empty string.
class ICoreBridge {
public:
    template <typename T>
    using Completion = std::function<void(T)>;

    virtual ~ICoreBridge() = default;

    // Full listing with capabilities; the core's failure answer is an empty list.
    virtual void enumerateDevices(QObject* context, Completion<QList<DeviceRow>> done) = 0;
    // Quick listing that opens no key; nothing when the core failed.
    virtual void enumerateManifest(QObject* context, Completion<std::optional<QList<DeviceRow>>> done) = 0;

    virtual void verifyTouch(const QString& path, qint32 timeoutMs, QObject* context,
                             Completion<std::optional<BridgeResult>> done) = 0;
    // The retries left arrive in BridgeResult::retries.
    virtual void getRetryCount(const QString& path, QObject* context,
                               Completion<std::optional<BridgeResult>> done) = 0;
    virtual void setPin(const QString& path, const QString& newPin, QObject* context,
                        Completion<std::optional<BridgeResult>> done) = 0;
    virtual void changePin(const QString& path, const QString& currentPin, const QString& newPin,
                           QObject* context, Completion<std::optional<BridgeResult>> done) = 0;

    virtual void getCredentialOverview(const QString& path, const std::optional<QString>& pin,
                                       QObject* context,
                                       Completion<std::optional<CredentialOverviewResult>> done) = 0;
    virtual void getCredentials(const QString& path, const QString& rpId, const std::optional<QString>& pin,
                                QObject* context, Completion<std::optional<CredentialsResult>> done) = 0;
    // The IDs travel joined by single line feeds (an empty list as the empty text).
    virtual void getAllCredentials(const QString& path, const QStringList& rpIds,
                                   const std::optional<QString>& pin, QObject* context,
                                   Completion<std::optional<CredentialsResult>> done) = 0;
    virtual void renameCredential(const QString& path, const QString& credentialIdHex,
                                  const QString& userIdHex, const std::optional<QString>& userName,
                                  const QString& newDisplayName, const std::optional<QString>& pin,
                                  QObject* context, Completion<std::optional<BridgeResult>> done) = 0;
    virtual void deleteCredential(const QString& path, const QString& credentialIdHex,
                                  const std::optional<QString>& pin, QObject* context,
                                  Completion<std::optional<BridgeResult>> done) = 0;

    virtual void resetDoubleTouch(const QString& path, QObject* context,
                                  Completion<std::optional<BridgeResult>> done) = 0;
};
