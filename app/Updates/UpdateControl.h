#pragma once

#include "Updates/UpdateViewModel.h"

#include <QWidget>

class BusyIndicator;
class LocalizationManager;
class QLabel;
class QProgressBar;
class QPushButton;
class ToneLabel;

// One row showing UpdateViewModel's state: the check link, a spinner, the result,
// the download button with its progress, and the link that shows the saved
// installer. Its texts follow a change of language.
class UpdateControl : public QWidget {
    Q_OBJECT
public:
    UpdateControl(UpdateViewModel& model, LocalizationManager& localization, QWidget* parent = nullptr);

    // "50%" for 0.5; halves round away from zero.
    static QString percentText(double progress);

private:
    void refresh();

    UpdateViewModel& model_;
    LocalizationManager& localization_;

    QPushButton* checkButton_;
    BusyIndicator* spinner_;
    ToneLabel* statusLabel_;
    QPushButton* downloadButton_;
    QProgressBar* progressBar_;
    ToneLabel* percentLabel_;
    QPushButton* showFileButton_;
    QPushButton* retryButton_;
};
