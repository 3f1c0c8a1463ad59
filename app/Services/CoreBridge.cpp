#include "Services/CoreBridge.h"

#include "Models/JsonObjectReader.h"
#include "Security/SecurePin.h"
#include "VeyraKeyManagerCore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

struct CoreBridge::State {
    State(const QString& dir, const CoreExports& table)
        : nativeLibDir(dir), nativeLibDirUtf8(dir.toUtf8()), exports(table) {}

    // Calls veyrakey_core_initialize until one attempt has succeeded. Several workers
    // may try at once; the core loads libfido2 once and answers 0 to every later call.
    bool initializeIfNeeded() {
        if (didInitialize.load(std::memory_order_acquire)) return true;
        const bool ok = exports.initialize(nativeLibDirUtf8.constData()) == 0;
        if (ok) {
            didInitialize.store(true, std::memory_order_release);
        } else {
            const QByteArray line =
                "[CoreBridge] veyrakey_core_initialize failed (dir: " + nativeLibDirUtf8 + ")\n";
            std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
            std::fflush(stdout);
        }
        return ok;
    }

    const QString nativeLibDir;
    const QByteArray nativeLibDirUtf8;
    const CoreExports exports;
    std::atomic<bool> didInitialize{false};
};

namespace {

// An optional text lent to the core: a null pointer when absent.
struct OptionalText {
    explicit OptionalText(const std::optional<QString>& text) {
        if (text) bytes = text->toUtf8();
    }
    const char* get() const { return bytes ? bytes->constData() : nullptr; }
    std::optional<QByteArray> bytes;
};

// The scratch copy of a PIN handed to the core, which overwrites it after reading.
// It is our own buffer and is wiped on release whatever the core did with it (the
// core leaves it untouched when it refused an earlier argument).
struct PinScratch {
    explicit PinScratch(const std::optional<QString>& pin) {
        if (pin) holder = std::make_unique<SecurePin>(*pin);
    }
    char* get() const { return holder ? holder->cString() : nullptr; }
    std::unique_ptr<SecurePin> holder;
};

// Decodes one answer of the core and releases it exactly once, decoded or not.
template <typename T, typename Decode>
std::optional<T> takeAnswer(const CoreExports& exports, char* answer, Decode decode) {
    if (answer == nullptr) return std::nullopt;
    std::unique_ptr<char, void (*)(char*)> owned(answer, exports.freeString);
    return decode(JsonObjectReader::parseDocument(QByteArrayView(answer, qsizetype(std::strlen(answer)))));
}

std::optional<BridgeResult> takeBridgeResult(const CoreExports& exports, char* answer) {
    return takeAnswer<BridgeResult>(exports, answer, &BridgeResult::fromJson);
}

// Qt's posted-event queue orders everything a worker did before posting ahead of the
// posted call on the main thread. Under ThreadSanitizer (Debian's Qt is not built for
// it, so the sanitiser cannot see the queue's lock) that ordering is stated here, or
// every value the main thread reads after a completion looks like a race.
void handOverSent([[maybe_unused]] const void* queue) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(queue));
#endif
}
void handOverReceived([[maybe_unused]] const void* queue) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(queue));
#endif
}

// Whether results may go to the main thread. Every hand-over takes the lock, and the
// application closes delivery under it before QApplication is destroyed, so a hand-over
// and the teardown never interleave. Never destroyed: detached workers may still finish
// while the process exits.
struct ResultDelivery {
    std::mutex mutex;
    bool open = true;
};
ResultDelivery& resultDelivery() {
    static ResultDelivery* const delivery = new ResultDelivery();
    return *delivery;
}

// Hands a value to the main thread; the completion runs there only while its context lives.
// With delivery closed, or no application, the value, the completion and its guard are
// dropped here, on the calling thread, once the lock is released.
template <typename T>
void post(QPointer<QObject> guard, ICoreBridge::Completion<T> done, T value) {
    ResultDelivery& delivery = resultDelivery();
    std::lock_guard lock(delivery.mutex);
    QCoreApplication* app = QCoreApplication::instance();
    if (!delivery.open || app == nullptr) return;
    handOverSent(app);
    // The guard and the completion move into the posted call, so the worker thread
    // drops no reference of the main thread's objects on its way out.
    QMetaObject::invokeMethod(
        app,
        [app, guard = std::move(guard), done = std::move(done), value = std::move(value)]() mutable {
            handOverReceived(app);
            if (guard) done(std::move(value));
        },
        Qt::QueuedConnection);
}

}  // namespace

void CoreBridge::openResultDelivery() {
    ResultDelivery& delivery = resultDelivery();
    std::lock_guard lock(delivery.mutex);
    delivery.open = true;
}

void CoreBridge::closeResultDelivery() {
    ResultDelivery& delivery = resultDelivery();
    std::lock_guard lock(delivery.mutex);
    delivery.open = false;
}

CoreBridge::CoreBridge() : CoreBridge(defaultNativeLibDir()) {}

CoreBridge::CoreBridge(const QString& nativeLibDir, const CoreExports& exports)
    : state_(std::make_shared<State>(nativeLibDir, exports)) {}

CoreBridge::~CoreBridge() = default;

CoreBridge& CoreBridge::shared() {
    static CoreBridge* const instance = new CoreBridge();
    return *instance;
}

QString CoreBridge::defaultNativeLibDir() {
    if (QCoreApplication::instance() == nullptr) return QStringLiteral(VEYRAKEY_FIDO2_DIR);
    return nativeLibDirFor(QCoreApplication::applicationDirPath());
}

QString CoreBridge::nativeLibDirFor(const QString& executableDir) {
    const QString privateDir = QDir::cleanPath(executableDir + QStringLiteral("/../lib/veyrakey-manager"));
    if (QFileInfo::exists(privateDir + QLatin1Char('/') + QLatin1String(VEYRAKEY_FIDO2_LIBRARY_FILE_NAME)))
        return privateDir;
    return QStringLiteral(VEYRAKEY_FIDO2_DIR);
}

QString CoreBridge::nativeLibDir() const {
    return state_->nativeLibDir;
}

bool CoreBridge::isInitialized() const {
    return state_->didInitialize.load(std::memory_order_acquire);
}

template <typename T, typename Body>
void CoreBridge::run(QObject* context, Completion<T> done, Body body) {
    Q_ASSERT(context != nullptr);
    QPointer<QObject> guard(context);
    try {
        std::thread([state = state_, guard, done, body = std::move(body)]() mutable {
            state->initializeIfNeeded();
            T value = body(state->exports);
            post<T>(std::move(guard), std::move(done), std::move(value));
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the call fails like a missing answer, still posted.
        post<T>(guard, std::move(done), T{});
    }
}

void CoreBridge::enumerateDevices(QObject* context, Completion<QList<DeviceRow>> done) {
    run<QList<DeviceRow>>(context, std::move(done), [](const CoreExports& exports) {
        return takeAnswer<QList<DeviceRow>>(exports, exports.enumerateDevices(), &DeviceRow::listFromJson)
            .value_or(QList<DeviceRow>{});
    });
}

void CoreBridge::enumerateManifest(QObject* context, Completion<std::optional<QList<DeviceRow>>> done) {
    run<std::optional<QList<DeviceRow>>>(context, std::move(done), [](const CoreExports& exports) {
        return takeAnswer<QList<DeviceRow>>(exports, exports.enumerateManifest(), &DeviceRow::listFromJson);
    });
}

void CoreBridge::verifyTouch(const QString& path, qint32 timeoutMs, QObject* context,
                             Completion<std::optional<BridgeResult>> done) {
    run<std::optional<BridgeResult>>(context, std::move(done), [path, timeoutMs](const CoreExports& exports) {
        const QByteArray path8 = path.toUtf8();
        return takeBridgeResult(exports, exports.verifyTouch(path8.constData(), timeoutMs));
    });
}

void CoreBridge::getRetryCount(const QString& path, QObject* context,
                               Completion<std::optional<BridgeResult>> done) {
    run<std::optional<BridgeResult>>(context, std::move(done), [path](const CoreExports& exports) {
        const QByteArray path8 = path.toUtf8();
        return takeBridgeResult(exports, exports.getRetryCount(path8.constData()));
    });
}

void CoreBridge::setPin(const QString& path, const QString& newPin, QObject* context,
                        Completion<std::optional<BridgeResult>> done) {
    run<std::optional<BridgeResult>>(context, std::move(done), [path, newPin](const CoreExports& exports) {
        const QByteArray path8 = path.toUtf8();
        const PinScratch pin(newPin);
        return takeBridgeResult(exports, exports.setPin(path8.constData(), pin.get()));
    });
}

void CoreBridge::changePin(const QString& path, const QString& currentPin, const QString& newPin,
                           QObject* context, Completion<std::optional<BridgeResult>> done) {
    run<std::optional<BridgeResult>>(
        context, std::move(done), [path, currentPin, newPin](const CoreExports& exports) {
            const QByteArray path8 = path.toUtf8();
            const PinScratch current(currentPin);
            const PinScratch next(newPin);
            return takeBridgeResult(exports, exports.changePin(path8.constData(), current.get(), next.get()));
        });
}

void CoreBridge::getCredentialOverview(const QString& path, const std::optional<QString>& pin,
                                       QObject* context,
                                       Completion<std::optional<CredentialOverviewResult>> done) {
    run<std::optional<CredentialOverviewResult>>(
        context, std::move(done), [path, pin](const CoreExports& exports) {
            const QByteArray path8 = path.toUtf8();
            const PinScratch scratch(pin);
            return takeAnswer<CredentialOverviewResult>(
                exports, exports.getCredentialOverview(path8.constData(), scratch.get()),
                &CredentialOverviewResult::fromJson);
        });
}

void CoreBridge::getCredentials(const QString& path, const QString& rpId, const std::optional<QString>& pin,
                                QObject* context, Completion<std::optional<CredentialsResult>> done) {
    run<std::optional<CredentialsResult>>(
        context, std::move(done), [path, rpId, pin](const CoreExports& exports) {
            const QByteArray path8 = path.toUtf8();
            const QByteArray rpId8 = rpId.toUtf8();
            const PinScratch scratch(pin);
            return takeAnswer<CredentialsResult>(
                exports, exports.getCredentials(path8.constData(), rpId8.constData(), scratch.get()),
                &CredentialsResult::fromJson);
        });
}

void CoreBridge::getAllCredentials(const QString& path, const QStringList& rpIds,
                                   const std::optional<QString>& pin, QObject* context,
                                   Completion<std::optional<CredentialsResult>> done) {
    // Joined here, before the call leaves the caller: single line feeds between IDs.
    const QString joined = rpIds.join(QLatin1Char('\n'));
    run<std::optional<CredentialsResult>>(
        context, std::move(done), [path, joined, pin](const CoreExports& exports) {
            const QByteArray path8 = path.toUtf8();
            const QByteArray joined8 = joined.toUtf8();
            const PinScratch scratch(pin);
            return takeAnswer<CredentialsResult>(
                exports, exports.getAllCredentials(path8.constData(), joined8.constData(), scratch.get()),
                &CredentialsResult::fromJson);
        });
}

void CoreBridge::renameCredential(const QString& path, const QString& credentialIdHex,
                                  const QString& userIdHex, const std::optional<QString>& userName,
                                  const QString& newDisplayName, const std::optional<QString>& pin,
                                  QObject* context, Completion<std::optional<BridgeResult>> done) {
    run<std::optional<BridgeResult>>(
        context, std::move(done),
        [path, credentialIdHex, userIdHex, userName, newDisplayName, pin](const CoreExports& exports) {
            const QByteArray path8 = path.toUtf8();
            const QByteArray credentialId8 = credentialIdHex.toUtf8();
            const QByteArray userId8 = userIdHex.toUtf8();
            const OptionalText userName8(userName);
            const QByteArray newDisplayName8 = newDisplayName.toUtf8();
            const PinScratch scratch(pin);
            return takeBridgeResult(
                exports,
                exports.renameCredential(path8.constData(), credentialId8.constData(), userId8.constData(),
                                         userName8.get(), newDisplayName8.constData(), scratch.get()));
        });
}

void CoreBridge::deleteCredential(const QString& path, const QString& credentialIdHex,
                                  const std::optional<QString>& pin, QObject* context,
                                  Completion<std::optional<BridgeResult>> done) {
    run<std::optional<BridgeResult>>(
        context, std::move(done), [path, credentialIdHex, pin](const CoreExports& exports) {
            const QByteArray path8 = path.toUtf8();
            const QByteArray credentialId8 = credentialIdHex.toUtf8();
            const PinScratch scratch(pin);
            return takeBridgeResult(
                exports,
                exports.deleteCredential(path8.constData(), credentialId8.constData(), scratch.get()));
        });
}

void CoreBridge::resetDoubleTouch(const QString& path, QObject* context,
                                  Completion<std::optional<BridgeResult>> done) {
    run<std::optional<BridgeResult>>(context, std::move(done), [path](const CoreExports& exports) {
        const QByteArray path8 = path.toUtf8();
        return takeBridgeResult(exports, exports.resetDoubleTouch(path8.constData()));
    });
}
