#pragma once

#include "Updates/UpdateChecker.h"
#include "Updates/UpdateError.h"
#include "Updates/UpdateInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class Scheduler;

// The state of the manual update check in the about window: checks on request,
// keeps the offered release and the saved installer, and turns failures into
// localization keys. "Up to date" and "check failed" show for 3 seconds, then the
// check link returns. Main thread only.
class UpdateViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableVersionChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString errorKey READ errorKey NOTIFY errorKeyChanged)

public:
    enum class State {
        idle,
        checking,
        upToDate,
        checkFailed,
        available,
        downloading,
        downloaded,
        downloadFailed
    };
    Q_ENUM(State)

    using Revealer = std::function<void(const QString& filePath)>;

    static constexpr int kTransientMs = 3'000;

    // The process-wide instance (real checker, system clock, desktop file manager),
    // kept so the about window shows the last state when opened again.
    static UpdateViewModel& shared();

    UpdateViewModel(UpdateChecker* checker, Scheduler* scheduler, Revealer revealer,
                    QObject* parent = nullptr);
    ~UpdateViewModel() override;

    State state() const { return state_; }
    QString availableVersion() const { return availableVersion_; }
    double progress() const { return progress_; }
    QString errorKey() const { return errorKey_; }
    bool hasDownloadedFile() const { return downloadedFile_.has_value(); }

    static QString errorKeyFor(UpdateError error);

public Q_SLOTS:
    // Only from idle.
    void check();
    // Only from available or downloadFailed, with an offered release.
    void download();
    // Shows the saved installer in the file manager, when there is one.
    void revealDownloadedFile();

Q_SIGNALS:
    void stateChanged(UpdateViewModel::State state);
    void availableVersionChanged(const QString& version);
    void progressChanged(double progress);
    void errorKeyChanged(const QString& key);

private:
    void setState(State state);
    void setProgress(double progress);
    void setErrorKey(const QString& key);
    void showTransient(State state);

    QPointer<UpdateChecker> checker_;
    Scheduler* scheduler_;
    Revealer revealer_;

    State state_ = State::idle;
    QString availableVersion_;
    double progress_ = 0.0;
    QString errorKey_;

    std::optional<UpdateInfo> update_;
    std::optional<QString> downloadedFile_;
    qint64 transientGeneration_ = 0;
};
