#pragma once

#include "Models/DeviceRow.h"

#include <QWidget>

class BusyIndicator;
#include "Views/FormPage.h"
class LocalizationManager;
class QPushButton;
class QStackedWidget;
class ResetViewModel;
class SymbolView;
class ToneLabel;

// The reset tab, in four faces that follow the view model's step: the warning (or, for a key
// without a factory reset, that it has none), the guided unplug-and-replug instructions with the
// live phase, the working face with the seconds left for the first touch, and the result. It
// shows what the view model decided and decides nothing itself.
class ResetView : public QWidget {
    Q_OBJECT
public:
    ResetView(ResetViewModel& viewModel, LocalizationManager& localization, QWidget* parent = nullptr);
    ~ResetView() override;

    void setDevice(const DeviceRow& device);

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
    // Once the time for the first touch is up, in place of the countdown.
    ToneLabel* timeUpLabel() const { return timeUp_; }
    // What a key without a factory reset shows on the warning face.
    ToneLabel* unsupportedLabel() const { return unsupported_; }
    // The result of a key pulled out, while it is away.
    ToneLabel* keyAwayLabel() const { return keyAway_; }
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
    QString text(const char* key) const;
    // How long after it is plugged in a key accepts a reset, as the texts say it.
    static int windowSeconds();

    ResetViewModel& viewModel_;
    LocalizationManager& localization_;

    QStackedWidget* faces_;
    FormPage* warning_;
    SymbolView* warningSymbol_;
    ToneLabel* warningTitle_;
    ToneLabel* warningMessage_;
    ToneLabel* unsupported_;
    QWidget* proceedSection_;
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
    ToneLabel* timeUp_;

    FormPage* result_;
    SymbolView* resultSymbol_;
    ToneLabel* resultTitle_;
    QWidget* resultMessageSection_;
    ToneLabel* resultMessage_;
    QWidget* keyAwaySection_;
    ToneLabel* keyAway_;
    QPushButton* resultButton_;
};
