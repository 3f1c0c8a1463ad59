#pragma once

#include "Models/DeviceRow.h"
#include "Services/Scheduler.h"

#include <QPointer>
#include <QWidget>

class BusyIndicator;
#include "Views/FormPage.h"
class LocalizationManager;
class QPushButton;
class QStackedWidget;
class ResetViewModel;
class SymbolView;
class ToneLabel;

// The reset tab, in four faces that follow the view model's step: the warning, the
// guided unplug-and-replug instructions with the live phase, the working face with a
// repeating ten-second countdown of the time the key gives each touch, and the result.
class ResetView : public QWidget {
    Q_OBJECT
public:
    ResetView(ResetViewModel& viewModel, LocalizationManager& localization, Scheduler* scheduler = nullptr,
              QWidget* parent = nullptr);
    ~ResetView() override;

    void setDevice(const DeviceRow& device);

    int remainingSeconds() const { return remainingSeconds_; }
    QWidget* currentFace() const;
    QWidget* warningFace() const { return warning_; }
    QWidget* guidedFace() const { return guided_; }
    QWidget* workingFace() const { return working_; }
    QWidget* resultFace() const { return result_; }
    QPushButton* proceedButton() const { return proceed_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* resultButton() const { return resultButton_; }
    // The page's default action, which Return presses where no control uses it: continue on the
    // guided face, done or try again on the result, none on the warning and working faces.
    QPushButton* defaultActionButton() const;
    SymbolView* phaseSymbol() const { return phaseSymbol_; }
    ToneLabel* phaseLabel() const { return phaseText_; }
    ToneLabel* countdownLabel() const { return countdown_; }
    // What the countdown counts, under it.
    ToneLabel* countdownCaption() const { return countdownCaption_; }
    ToneLabel* resultTitle() const { return resultTitle_; }
    ToneLabel* resultMessage() const { return resultMessage_; }

Q_SIGNALS:
    // The three choices whose effect the detail pane decides.
    void resetSuccessConfirmed();
    void guidedCancelled();
    void tryAgainRequested();

private:
    void buildWarning();
    void buildGuided();
    void buildWorking();
    void buildResult();
    void sync();
    void retranslate();
    void startCountdown();
    void stopCountdown();
    void tick();
    QString text(const char* key) const;
    // How long after it is plugged in a key accepts a reset, as the texts say it.
    static int windowSeconds();

    ResetViewModel& viewModel_;
    LocalizationManager& localization_;
    QPointer<Scheduler> scheduler_;
    int remainingSeconds_ = 10;
    Scheduler::TaskId countdownTask_ = 0;
    bool countingDown_ = false;

    QStackedWidget* faces_;
    FormPage* warning_;
    ToneLabel* warningTitle_;
    ToneLabel* warningMessage_;
    QPushButton* proceed_;

    FormPage* guided_;
    ToneLabel* guidedTitle_;
    ToneLabel* steps_[4];
    SymbolView* phaseSymbol_;
    ToneLabel* phaseText_;
    QPushButton* cancel_;
    QPushButton* continue_;

    QWidget* working_;
    ToneLabel* workingText_;
    ToneLabel* countdown_;
    ToneLabel* countdownCaption_;

    FormPage* result_;
    SymbolView* resultSymbol_;
    ToneLabel* resultTitle_;
    QWidget* resultMessageSection_;
    ToneLabel* resultMessage_;
    QPushButton* resultButton_;
};
