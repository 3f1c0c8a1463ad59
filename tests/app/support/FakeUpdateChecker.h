#pragma once

#include "Updates/UpdateChecker.h"

#include <QList>

#include <utility>

// An update checker that touches no network: it keeps each request so the test
// can report progress and complete it when and how it likes.
class FakeUpdateChecker : public UpdateChecker {
public:
    void check(QObject*, CheckCompletion completion) override {
        ++checks;
        pendingCheck = std::move(completion);
    }
    void download(const UpdateInfo& info, ProgressAction progress, std::stop_token, QObject*,
                  DownloadCompletion completion) override {
        downloads.append(info);
        pendingProgress = std::move(progress);
        pendingDownload = std::move(completion);
    }

    void finishCheck(CheckResult result) { std::exchange(pendingCheck, {})(std::move(result)); }
    void finishDownload(DownloadResult result) { std::exchange(pendingDownload, {})(std::move(result)); }

    int checks = 0;
    QList<UpdateInfo> downloads;
    CheckCompletion pendingCheck;
    ProgressAction pendingProgress;
    DownloadCompletion pendingDownload;
};
