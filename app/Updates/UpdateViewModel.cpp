/*
 * Drives the update row's state machine. check() moves from idle to checking and then to
 * available, upToDate or checkFailed, and the last two fall back to idle after kTransientMs
 * through the scheduler. download() runs from available or downloadFailed, passes progress onto
 * this object's thread, and ends in downloaded or downloadFailed. Each change of state, progress
 * or error key goes through a setter that emits its signal, so the view only has to listen.
 */
#include "Updates/UpdateViewModel.h"

#include "Services/Scheduler.h"
#include "Updates/FileRevealer.h"

#include <QCoreApplication>

UpdateViewModel& UpdateViewModel::shared() {
    // Built once, on the first call, and parented to the application object together with its
    // checker, so both stay alive until the application object is destroyed.
    static UpdateViewModel* instance = [] {
        auto* checker = new UpdateChecker(QCoreApplication::instance());
        return new UpdateViewModel(checker, Scheduler::system(), &FileRevealer::reveal,
                                   QCoreApplication::instance());
    }();
    return *instance;
}

UpdateViewModel::UpdateViewModel(UpdateChecker* checker, Scheduler* scheduler, Revealer revealer,
                                 QObject* parent)
    : QObject(parent), checker_(checker), scheduler_(scheduler), revealer_(std::move(revealer)) {}

UpdateViewModel::~UpdateViewModel() = default;

QString UpdateViewModel::errorKeyFor(UpdateError error) {
    switch (error) {
        case UpdateError::invalidManifest:
            return QStringLiteral("Update.Error.Manifest");
        case UpdateError::checksumMismatch:
            return QStringLiteral("Update.Error.Checksum");
        case UpdateError::fileSystem:
            return QStringLiteral("Update.Error.FileSystem");
        // network leaves the switch and reaches the shared return, so any value not matched above
        // also gets the network key.
        case UpdateError::network:
            break;
    }
    return QStringLiteral("Update.Error.Network");
}

void UpdateViewModel::check() {
    // A click while checking or while a result is shown is ignored, and so is a checker that has
    // been deleted, since checker_ is a QPointer.
    if (state_ != State::idle || !checker_) return;
    setState(State::checking);
    checker_->check(this, [this](const CheckResult& result) {
        if (result.error) {
            setErrorKey(errorKeyFor(*result.error));
            showTransient(State::checkFailed);
        } else if (result.update) {
            update_ = result.update;
            availableVersion_ = result.update->version.description();
            Q_EMIT availableVersionChanged(availableVersion_);
            setState(State::available);
        } else {
            showTransient(State::upToDate);
        }
    });
}

void UpdateViewModel::showTransient(State state) {
    // The generation is bumped on each transient state, and the timer returns to idle only if no
    // later transient was shown and the state is still the one it set. For example, if upToDate is
    // shown at generation 1 and checkFailed at 2, the first timer sees 2 against 1 and does
    // nothing.
    const qint64 generation = ++transientGeneration_;
    setState(state);
    scheduler_->schedule(kTransientMs, this, [this, generation, state] {
        if (transientGeneration_ == generation && state_ == state) setState(State::idle);
    });
}

void UpdateViewModel::download() {
    if ((state_ != State::available && state_ != State::downloadFailed) || !update_ || !checker_) return;
    // Progress is reset before the state changes, so a retry after downloadFailed starts again
    // from 0.
    setProgress(0.0);
    setState(State::downloading);
    // Progress may be reported from any thread: hand each value to this object's
    // thread, and drop it once the download is over.
    QPointer<UpdateViewModel> self(this);
    auto progress = [self](double fraction) {
        QObject* target = self.data();
        if (!target) return;
        QMetaObject::invokeMethod(
            target,
            [self, fraction] {
                // Values still queued when the download ends are dropped because the state is no
                // longer downloading, so a late fraction cannot overwrite the final 1.0.
                if (self && self->state_ == State::downloading) self->setProgress(fraction);
            },
            Qt::QueuedConnection);
    };
    checker_->download(*update_, progress, {}, this, [this](const DownloadResult& result) {
        // The error key is set before the state, so a view that reacts to downloadFailed already
        // reads the new key.
        if (result.error) {
            setErrorKey(errorKeyFor(*result.error));
            setState(State::downloadFailed);
            return;
        }
        // The path is kept for revealDownloadedFile, which does nothing until a download has
        // succeeded.
        downloadedFile_ = result.filePath;
        setProgress(1.0);
        setState(State::downloaded);
    });
}

void UpdateViewModel::revealDownloadedFile() {
    if (downloadedFile_ && revealer_) revealer_(*downloadedFile_);
}

void UpdateViewModel::setState(State state) {
    state_ = state;
    Q_EMIT stateChanged(state_);
}

void UpdateViewModel::setProgress(double progress) {
    progress_ = progress;
    Q_EMIT progressChanged(progress_);
}

void UpdateViewModel::setErrorKey(const QString& key) {
    errorKey_ = key;
    Q_EMIT errorKeyChanged(errorKey_);
}
