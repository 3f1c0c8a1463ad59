/*
 * Drives UpdateViewModel through a FakeUpdateChecker and a ManualScheduler, so each test decides
 * when a check or download finishes and how far time moves, with no network or real timers. The
 * model's reveal callback only records paths into revealed, which the reveal tests then read. The
 * second fixture builds an UpdateControl on the same model and checks, state by state, which of
 * its direct children are visible and what they say, looking texts up through the same
 * LocalizationManager the control uses.
 */
#include "FakeUpdateChecker.h"
#include "Localization/LocalizationManager.h"
#include "ManualScheduler.h"
#include "Updates/UpdateControl.h"
#include "Updates/UpdateViewModel.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using State = UpdateViewModel::State;

// The one release the fake checker offers; tests compare checker.downloads against it to show that
// a download or a retry asks for exactly this release.
UpdateInfo offer() {
    return UpdateInfo{*AppVersion::parse("2.1.0"), QUrl("https://h.test/a.AppImage"), QString(64, u'a'),
                      "a.AppImage", 10};
}

class UpdateViewModelTest : public ::testing::Test {
protected:
    // The model gets the addresses of checker and scheduler; these are declared before model, so
    // they are already built when its constructor runs.
    UpdateViewModelTest()
        : model(&checker, &scheduler, [this](const QString& path) { revealed.append(path); }) {}

    // Progress goes through the event loop before it reaches the model.
    void deliverQueued() { QCoreApplication::processEvents(); }

    // A failed ASSERT here returns only from this helper, not from the calling test.
    void reachAvailable() {
        model.check();
        checker.finishCheck({offer(), std::nullopt});
        ASSERT_EQ(model.state(), State::available);
    }

    FakeUpdateChecker checker;
    ManualScheduler scheduler;
    QStringList revealed;
    UpdateViewModel model;
};

// The result shows for exactly 3000 ms: at 2999 it is still upToDate, one more millisecond reverts
// it; checks stays 1 because both extra check() calls were refused.
TEST_F(UpdateViewModelTest, UpToDateShowsForThreeSecondsThenTheCheckLinkReturns) {
    EXPECT_EQ(model.state(), State::idle);
    model.check();
    EXPECT_EQ(model.state(), State::checking);
    model.check();  // ignored while checking
    EXPECT_EQ(checker.checks, 1);
    checker.finishCheck({});
    EXPECT_EQ(model.state(), State::upToDate);
    model.check();  // ignored while showing the result
    EXPECT_EQ(checker.checks, 1);
    scheduler.advanceBy(2999);
    EXPECT_EQ(model.state(), State::upToDate);
    scheduler.advanceBy(1);
    EXPECT_EQ(model.state(), State::idle);
}

TEST_F(UpdateViewModelTest, FailedCheckSetsTheErrorKeyAndReverts) {
    const std::pair<UpdateError, const char*> cases[] = {
        {UpdateError::network, "Update.Error.Network"},
        {UpdateError::invalidManifest, "Update.Error.Manifest"},
        {UpdateError::checksumMismatch, "Update.Error.Checksum"},
        {UpdateError::fileSystem, "Update.Error.FileSystem"},
    };
    // Each pass reuses the same model, so it has to get back to idle before the next check() is
    // accepted.
    for (const auto& [error, key] : cases) {
        model.check();
        checker.finishCheck({std::nullopt, error});
        EXPECT_EQ(model.state(), State::checkFailed);
        EXPECT_EQ(model.errorKey(), key);
        scheduler.advanceBy(UpdateViewModel::kTransientMs);
        EXPECT_EQ(model.state(), State::idle);
    }
}

// The second failure lands at 3500 ms; it stays until 6500, so its revert is timed from when it
// failed, not from when the check began or when the first failure showed.
TEST_F(UpdateViewModelTest, TwoQuickFailedChecksEachShowTheirOwnThreeSeconds) {
    model.check();
    checker.finishCheck({std::nullopt, UpdateError::network});
    scheduler.advanceBy(3000);
    ASSERT_EQ(model.state(), State::idle);

    model.check();
    scheduler.advanceBy(500);
    checker.finishCheck({std::nullopt, UpdateError::invalidManifest});  // at 3500: own revert due at 6500
    EXPECT_EQ(model.state(), State::checkFailed);
    scheduler.advanceBy(2999);
    EXPECT_EQ(model.state(), State::checkFailed);
    EXPECT_EQ(model.errorKey(), "Update.Error.Manifest");
    scheduler.advanceBy(1);
    EXPECT_EQ(model.state(), State::idle);
}

TEST_F(UpdateViewModelTest, OfferedReleaseIsKeptUntilDownloaded) {
    QList<State> seen;
    // Records every state the model announces, to show the exact sequence through a full offer and
    // download.
    QObject::connect(&model, &UpdateViewModel::stateChanged, [&](State s) { seen.append(s); });
    reachAvailable();
    EXPECT_EQ(model.availableVersion(), "2.1.0");
    scheduler.advanceBy(10'000);  // no time-out
    EXPECT_EQ(model.state(), State::available);
    model.check();
    EXPECT_EQ(checker.checks, 1);

    model.download();
    EXPECT_EQ(model.state(), State::downloading);
    EXPECT_EQ(model.progress(), 0.0);
    ASSERT_EQ(checker.downloads.size(), 1);
    EXPECT_EQ(checker.downloads[0], offer());
    model.download();  // ignored while downloading
    EXPECT_EQ(checker.downloads.size(), 1);

    checker.pendingProgress(0.5);
    EXPECT_EQ(model.progress(), 0.0);  // handed over through the event loop, never inline
    deliverQueued();
    EXPECT_EQ(model.progress(), 0.5);

    // Copying the callback lets the test call it after the download has finished, when a late
    // report must not pull progress back below 1.0.
    checker.pendingProgress(0.4);  // reported before the end, reaches the model after it
    auto progress = checker.pendingProgress;
    checker.finishDownload({"/tmp/Downloads/a.AppImage", std::nullopt});
    EXPECT_EQ(model.state(), State::downloaded);
    EXPECT_EQ(model.progress(), 1.0);
    deliverQueued();
    progress(0.7);
    deliverQueued();
    EXPECT_EQ(model.progress(), 1.0);
    EXPECT_EQ(seen, (QList<State>{State::checking, State::available, State::downloading, State::downloaded}));

    // Once downloaded, both download() and check() are refused: the state stays and no second
    // download is started.
    model.download();
    model.check();
    EXPECT_EQ(model.state(), State::downloaded);
    EXPECT_EQ(checker.downloads.size(), 1);
}

TEST_F(UpdateViewModelTest, FailedDownloadStaysUntilRetried) {
    reachAvailable();
    model.download();
    checker.pendingProgress(0.3);
    deliverQueued();
    checker.finishDownload({{}, UpdateError::checksumMismatch});
    EXPECT_EQ(model.state(), State::downloadFailed);
    EXPECT_EQ(model.errorKey(), "Update.Error.Checksum");
    // Unlike a failed check, a failed download has no time-out; only a retry leaves
    // downloadFailed.
    scheduler.advanceBy(10'000);
    EXPECT_EQ(model.state(), State::downloadFailed);

    model.download();  // retry: the same release, progress from 0
    EXPECT_EQ(model.state(), State::downloading);
    EXPECT_EQ(model.progress(), 0.0);
    ASSERT_EQ(checker.downloads.size(), 2);
    EXPECT_EQ(checker.downloads[1], offer());
}

TEST_F(UpdateViewModelTest, DownloadNeedsAnOffer) {
    model.download();
    EXPECT_EQ(model.state(), State::idle);
    EXPECT_TRUE(checker.downloads.isEmpty());
}

TEST_F(UpdateViewModelTest, RevealShowsOnlyTheSavedFile) {
    // With nothing downloaded there is no path, so the callback is never called.
    model.revealDownloadedFile();
    EXPECT_TRUE(revealed.isEmpty());
    reachAvailable();
    model.download();
    checker.finishDownload({"/tmp/Downloads/a (1).AppImage", std::nullopt});
    model.revealDownloadedFile();
    EXPECT_EQ(revealed, QStringList{"/tmp/Downloads/a (1).AppImage"});
}

// --- The control ---------------------------------------------------------------

class UpdateControlTest : public UpdateViewModelTest {
protected:
    // settingsDir is declared before localization, so the temporary directory exists when the
    // settings file path is built from it.
    UpdateControlTest()
        : localization(std::make_unique<QSettings>(settingsDir.filePath("s.ini"), QSettings::IniFormat)),
          control(model, localization) {
        // Without show(), isVisible() is false for every child, and visibleChildren() could not
        // tell the states apart.
        control.show();
    }

    template <typename T>
    T* child(const char* name) {
        T* w = control.findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Only direct children, in the control's child order, so the expected lists below follow that
    // order and not layout position.
    QStringList visibleChildren() {
        QStringList names;
        for (QWidget* w : control.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible()) names.append(w->objectName());
        return names;
    }
    // Looked up at call time, so after a language toggle the expectation is in the new language
    // too.
    QString text(const char* key) { return localization.localized(QLatin1String(key)); }

    QTemporaryDir settingsDir;
    LocalizationManager localization;
    UpdateControl control;
};

TEST_F(UpdateControlTest, PercentRoundsHalvesAwayFromZero) {
    EXPECT_EQ(UpdateControl::percentText(0.5), "50%");
    EXPECT_EQ(UpdateControl::percentText(0.005), "1%");
    EXPECT_EQ(UpdateControl::percentText(0.0049), "0%");
    EXPECT_EQ(UpdateControl::percentText(1.0), "100%");
}

TEST_F(UpdateControlTest, ShowsEachState) {
    EXPECT_EQ(visibleChildren(), QStringList{"updateCheckButton"});
    EXPECT_EQ(child<QPushButton>("updateCheckButton")->text(), text("Update.Check"));

    QTest::mouseClick(child<QPushButton>("updateCheckButton"), Qt::LeftButton);
    EXPECT_EQ(model.state(), State::checking);
    EXPECT_EQ(visibleChildren(), (QStringList{"updateSpinner", "updateStatusLabel"}));
    EXPECT_EQ(child<QLabel>("updateStatusLabel")->text(), text("Update.Checking"));

    checker.finishCheck({std::nullopt, UpdateError::network});
    EXPECT_EQ(visibleChildren(), QStringList{"updateStatusLabel"});
    EXPECT_EQ(child<QLabel>("updateStatusLabel")->text(), text("Update.CheckFailed"));
    EXPECT_EQ(child<QLabel>("updateStatusLabel")->toolTip(), text("Update.Error.Network"));
    scheduler.advanceBy(3000);
    EXPECT_EQ(visibleChildren(), QStringList{"updateCheckButton"});

    model.check();
    checker.finishCheck({offer(), std::nullopt});
    EXPECT_EQ(visibleChildren(), (QStringList{"updateStatusLabel", "updateDownloadButton"}));
    EXPECT_EQ(child<QLabel>("updateStatusLabel")->text(), text("Update.NewVersion") + " v2.1.0");

    QTest::mouseClick(child<QPushButton>("updateDownloadButton"), Qt::LeftButton);
    EXPECT_EQ(visibleChildren(), (QStringList{"updateProgressBar", "updatePercentLabel"}));
    checker.pendingProgress(0.5);
    deliverQueued();
    EXPECT_EQ(child<QLabel>("updatePercentLabel")->text(), "50%");
    EXPECT_EQ(child<QProgressBar>("updateProgressBar")->width(), 60);

    checker.finishDownload({{}, UpdateError::fileSystem});
    EXPECT_EQ(visibleChildren(), (QStringList{"updateStatusLabel", "updateRetryButton"}));
    EXPECT_EQ(child<QLabel>("updateStatusLabel")->text(), text("Update.DownloadFailed"));
    EXPECT_EQ(control.toolTip(), text("Update.Error.FileSystem"));

    QTest::mouseClick(child<QPushButton>("updateRetryButton"), Qt::LeftButton);
    checker.finishDownload({"/tmp/x/a.AppImage", std::nullopt});
    EXPECT_EQ(visibleChildren(), QStringList{"updateShowFileButton"});
    // A successful retry leaves no error tooltip from the failed attempt.
    EXPECT_TRUE(control.toolTip().isEmpty());
    QTest::mouseClick(child<QPushButton>("updateShowFileButton"), Qt::LeftButton);
    EXPECT_EQ(revealed, QStringList{"/tmp/x/a.AppImage"});
}

TEST_F(UpdateControlTest, TextsFollowTheLanguage) {
    // Toggling twice checks both languages: each time the button must match the lookup in the
    // language now active.
    localization.toggle();
    EXPECT_EQ(child<QPushButton>("updateCheckButton")->text(), text("Update.Check"));
    localization.toggle();
    EXPECT_EQ(child<QPushButton>("updateCheckButton")->text(), text("Update.Check"));
}

}  // namespace
