#pragma once

#include "Models/DeviceRow.h"
#include "ViewModels/Completion.h"
#include "ViewModels/ShownMessage.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class DeviceListViewModel;
class ICoreBridge;

// The touch-to-unlock gate of the main window: a key's screens open only after it has
// been touched once since the application started. Unlocked keys are remembered by
// device path for as long as the device list still holds them.
class DeviceUnlockViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QSet<QString> unlockedPaths READ unlockedPaths WRITE setUnlockedPaths NOTIFY unlockedPathsChanged)
    Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY isVerifyingChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)

public:
    static constexpr int touchTimeoutMs = 30000;

    explicit DeviceUnlockViewModel(ICoreBridge* bridge = nullptr, QObject* parent = nullptr);
    ~DeviceUnlockViewModel() override;

    const QSet<QString>& unlockedPaths() const { return unlockedPaths_; }
    void setUnlockedPaths(const QSet<QString>& paths);
    // Adds one path (the detail view does this after a reset so the key needs no new touch).
    void insertUnlockedPath(const QString& path);
    bool isVerifying() const { return isVerifying_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    // The touch gate clears the error before it starts a verification. A text set here is
    // shown as it is in every language.
    void setLastError(const std::optional<QString>& error);

    // Holds the window's device list weakly and follows its changes: every delivered
    // list (the current one at once) prunes unlockedPaths to the connected keys.
    void configure(DeviceListViewModel* deviceList);

    // Asks the core to wait up to 30 s for a touch of the key. Only the latest
    // verification may change the published state; an older one's answer is dropped.
    void verifyTouch(const DeviceRow& device, Completion done = {});

    // Whether the key under this path was refused as a key of the Kestu line (it then drops
    // out of the device list without having been pulled out).
    bool wasRefused(const QString& path) const { return refusedPaths_.contains(path); }

    // Number of verifications started (tells the latest from superseded ones).
    qint64 generation() const { return generation_; }

Q_SIGNALS:
    void unlockedPathsChanged();
    void isVerifyingChanged();
    void lastErrorChanged();

private:
    void setVerifying(bool verifying);
    void showLastError(const std::optional<QString>& error);
    void pruneUnlockedPaths(const QList<DeviceRow>& stillConnected);
    void finishVerification(qint64 generation, Completion done);

    ICoreBridge* bridge_;
    QPointer<DeviceListViewModel> deviceList_;
    QMetaObject::Connection devicesConnection_;

    QSet<QString> unlockedPaths_;
    QSet<QString> refusedPaths_;
    bool isVerifying_ = false;
    std::optional<QString> lastError_;
    qint64 generation_ = 0;
    // lastError, worded again when the language changes.
    ShownMessage error_{this, [this](const std::optional<QString>& text) { showLastError(text); }};
};
