/*
 * Shows the reset flow as four pages in a stacked widget and switches between them to match the
 * view model's step. The constructor builds every page once, then connects eleven view model
 * signals so that any one of them reruns sync, which redraws all four pages from the view model's
 * current state. retranslate sets the fixed texts for the current language and then calls sync,
 * because the phase, result and countdown texts are also looked up there. Proceed and continue
 * call into the view model; cancel and the result button leave the view as signals. The view keeps
 * no state of its own besides its widgets.
 */
#include "Views/ResetView.h"

#include "Localization/LocalizationManager.h"
#include "ViewModels/ResetViewModel.h"
#include "Views/DestructiveButton.h"
#include "Views/FormPage.h"
#include "Views/FormSection.h"
#include "Views/SymbolView.h"
#include "Views/ViewText.h"
#include "Widgets/BusyIndicator.h"
#include "Widgets/ToneLabel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

// The pages must exist before the connections and before retranslate, because retranslate and sync
// write to every label and button. The final retranslate also runs sync, so the view matches the
// view model before it is first shown.
ResetView::ResetView(ResetViewModel& viewModel, LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), localization_(localization) {
    setObjectName(QStringLiteral("resetView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    faces_ = new QStackedWidget(this);
    layout->addWidget(faces_);
    buildWarning();
    buildGuided();
    buildWorking();
    buildResult();

    // An initializer list needs a single element type, so every listed signal has the same
    // signature. Values without a signal here, such as canContinue and device, are read again only
    // when one of these signals fires.
    for (auto signal : {&ResetViewModel::stepChanged, &ResetViewModel::guidedPhaseChanged,
                        &ResetViewModel::isTooLateChanged, &ResetViewModel::isWaitingForTouchElsewhereChanged,
                        &ResetViewModel::isWaitingForListingChanged, &ResetViewModel::isSupportedChanged,
                        &ResetViewModel::touchSecondsLeftChanged, &ResetViewModel::isFirstTouchTimeUpChanged,
                        &ResetViewModel::isSuccessChanged, &ResetViewModel::resultMessageChanged,
                        &ResetViewModel::isKeyAwayChanged})
        connect(&viewModel_, signal, this, &ResetView::sync);
    connect(&localization_, &LocalizationManager::languageChanged, this, &ResetView::retranslate);
    retranslate();
}

ResetView::~ResetView() = default;

// Integer division drops any remainder: a window of 10500 ms would be stated as 10 seconds.
int ResetView::windowSeconds() {
    return ResetViewModel::kResetWindowMs / 1000;
}

// Keys are plain ASCII literals, so they are passed as Latin-1 and looked up in the current
// language on every call.
QString ResetView::text(const char* key) const {
    return localization_.localized(QLatin1String(key));
}

// The message section holds both the warning message and the unsupported text; sync shows exactly
// one of the two.
void ResetView::buildWarning() {
    warning_ = new FormPage(false, faces_);
    warning_->setObjectName(QStringLiteral("warningFace"));
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    warningSymbol_ = new SymbolView(Symbol::ExclamationTriangleFill, 22, ViewStyle::Tone::Orange);
    titleRow->addWidget(warningSymbol_);
    warningTitle_ = new ToneLabel(ViewStyle::TextStyle::Title3, ViewStyle::Tone::Orange);
    titleRow->addWidget(warningTitle_, 1);
    warning_->addSection()->addLayout(titleRow);
    warningMessage_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    warningMessage_->setObjectName(QStringLiteral("warningMessage"));
    warningMessage_->setWordWrap(true);
    auto* messageSection = warning_->addSection();
    messageSection->addWidget(warningMessage_);
    // A key that speaks only U2F has no factory reset: said in place of the warning, no steps.
    unsupported_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    unsupported_->setObjectName(QStringLiteral("resetUnsupported"));
    unsupported_->setWordWrap(true);
    messageSection->addWidget(unsupported_);
    proceed_ = new DestructiveButton;
    proceed_->setObjectName(QStringLiteral("proceed"));
    FormSection* proceedSection = warning_->addSection();
    proceedSection->addWidget(proceed_, 0, Qt::AlignLeft);
    // Kept so that sync can hide the whole section, not only the button, for a key without a
    // factory reset.
    proceedSection_ = proceedSection;
    faces_->addWidget(warning_);
    // The click only asks the view model to advance; the page changes when stepChanged comes back
    // and sync runs.
    connect(proceed_, &QPushButton::clicked, this, [this] { viewModel_.proceedToGuided(); });
}

// The four step labels are filled by retranslate, and the phase row is filled by sync.
void ResetView::buildGuided() {
    guided_ = new FormPage(false, faces_);
    guided_->setObjectName(QStringLiteral("guidedFace"));
    guidedTitle_ = new ToneLabel(ViewStyle::TextStyle::Title3, ViewStyle::Tone::Primary);
    guided_->addSection()->addWidget(guidedTitle_);
    auto* steps = guided_->addSection();
    // Taken by reference to the pointer, so each new label is stored in steps_.
    for (ToneLabel*& step : steps_) {
        step = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary);
        step->setWordWrap(true);
        steps->addWidget(step);
    }
    auto* phaseRow = new QHBoxLayout;
    phaseRow->setSpacing(8);
    // This symbol is only a starting value; sync replaces it according to the phase.
    phaseSymbol_ = new SymbolView(Symbol::ArrowDownToLine, 18, ViewStyle::Tone::Secondary);
    phaseText_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    phaseText_->setObjectName(QStringLiteral("phase"));
    phaseText_->setWordWrap(true);
    phaseRow->addWidget(phaseSymbol_);
    phaseRow->addWidget(phaseText_, 1);
    guided_->addSection()->addLayout(phaseRow);
    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton;
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Continue is the default button and Cancel opts out of auto-default, which matches
    // defaultActionButton naming continue for this page.
    cancel_->setAutoDefault(false);
    continue_ = new QPushButton;
    continue_->setObjectName(QStringLiteral("continue"));
    continue_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(continue_);
    guided_->addSection()->addLayout(buttons);
    faces_->addWidget(guided_);
    // Cancel goes out of the view as a signal rather than to the view model.
    connect(cancel_, &QPushButton::clicked, this, &ResetView::guidedCancelled);
    // The button can only be clicked while sync has enabled it from canContinue.
    connect(continue_, &QPushButton::clicked, this, [this] { viewModel_.startReset(); });
}

// A plain widget rather than a form page: the stretches above and below keep the spinner, the text
// and the countdown centred vertically.
void ResetView::buildWorking() {
    working_ = new QWidget(faces_);
    working_->setObjectName(QStringLiteral("workingFace"));
    auto* layout = new QVBoxLayout(working_);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(16);
    layout->addStretch(1);
    layout->addWidget(new BusyIndicator(BusyIndicator::Size::Regular, working_), 0, Qt::AlignHCenter);
    workingText_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Primary, working_);
    workingText_->setAlignment(Qt::AlignHCenter);
    workingText_->setWordWrap(true);
    layout->addWidget(workingText_);
    countdown_ = new ToneLabel(ViewStyle::TextStyle::LargeNumber, ViewStyle::Tone::Secondary, working_);
    countdown_->setObjectName(QStringLiteral("countdown"));
    countdown_->setAlignment(Qt::AlignHCenter);
    // 36 points, semibold, digits of equal width.
    countdown_->setFontAdjustment([](QFont font) {
        font = ViewStyle::demiBold(ViewStyle::monospacedDigits(font));
        font.setPixelSize(36);
        return font;
    });
    // The number with its caption, close together.
    auto* counted = new QVBoxLayout;
    counted->setSpacing(2);
    counted->addWidget(countdown_);
    countdownCaption_ = new ToneLabel(ViewStyle::TextStyle::Caption, ViewStyle::Tone::Secondary, working_);
    countdownCaption_->setObjectName(QStringLiteral("countdownCaption"));
    countdownCaption_->setAlignment(Qt::AlignHCenter);
    countdownCaption_->setWordWrap(true);
    counted->addWidget(countdownCaption_);
    layout->addLayout(counted);
    // In place of the countdown once the time for the first touch is up.
    timeUp_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Orange, working_);
    timeUp_->setObjectName(QStringLiteral("firstTouchTimeUp"));
    timeUp_->setAlignment(Qt::AlignHCenter);
    timeUp_->setWordWrap(true);
    layout->addWidget(timeUp_);
    layout->addStretch(1);
    faces_->addWidget(working_);
}

// The green checkmark and title are starting values; sync switches symbol, tone and texts between
// success and failure.
void ResetView::buildResult() {
    result_ = new FormPage(false, faces_);
    result_->setObjectName(QStringLiteral("resultFace"));
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    resultSymbol_ = new SymbolView(Symbol::CheckmarkCircleFill, 22, ViewStyle::Tone::Green);
    resultTitle_ = new ToneLabel(ViewStyle::TextStyle::Title3, ViewStyle::Tone::Green);
    resultTitle_->setObjectName(QStringLiteral("resultTitle"));
    titleRow->addWidget(resultSymbol_);
    titleRow->addWidget(resultTitle_, 1);
    result_->addSection()->addLayout(titleRow);
    auto* messageSection = result_->addSection();
    resultMessage_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    resultMessage_->setObjectName(QStringLiteral("resultMessage"));
    resultMessage_->setWordWrap(true);
    // Selectable by mouse, so a failure message can be copied.
    resultMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    messageSection->addWidget(resultMessage_);
    resultMessageSection_ = messageSection;
    // The key was pulled out: said until it is back or another key is chosen.
    keyAway_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    keyAway_->setObjectName(QStringLiteral("keyAway"));
    keyAway_->setWordWrap(true);
    FormSection* keyAwaySection = result_->addSection();
    keyAwaySection->addWidget(keyAway_);
    keyAwaySection_ = keyAwaySection;
    resultButton_ = new QPushButton;
    resultButton_->setObjectName(QStringLiteral("resultButton"));
    resultButton_->setDefault(true);
    result_->addSection()->addWidget(resultButton_, 0, Qt::AlignLeft);
    faces_->addWidget(result_);
    // One button with two meanings: isSuccess is read at click time, the same value sync used to
    // choose its text.
    connect(resultButton_, &QPushButton::clicked, this, [this] {
        if (viewModel_.isSuccess())
            Q_EMIT resetSuccessConfirmed();
        else
            Q_EMIT tryAgainRequested();
    });
}

void ResetView::setDevice(const DeviceRow&) {
    // The view model holds the key being reset; nothing is drawn from the shown one.
}

QWidget* ResetView::currentFace() const {
    return faces_->currentWidget();
}

QPushButton* ResetView::defaultActionButton() const {
    // The warning's destructive button has no shortcut.
    if (faces_->currentWidget() == guided_) return continue_;
    if (faces_->currentWidget() == result_) return resultButton_;
    return nullptr;
}

// Every page is brought up to date, not only the visible one, so switching pages never shows old
// content.
void ResetView::sync() {
    using Step = ResetViewModel::Step;
    using Phase = ResetViewModel::GuidedPhase;
    // Starting at the warning means a step outside the four cases shows the warning page.
    QWidget* face = warning_;
    switch (viewModel_.step()) {
        case Step::warning:
            face = warning_;
            break;
        case Step::guided:
            face = guided_;
            break;
        case Step::working:
            face = working_;
            break;
        case Step::result:
            face = result_;
            break;
    }
    faces_->setCurrentWidget(face);

    // Without a factory reset there is nothing to warn of: the title stands plain, as on the
    // other pages that say what a key does not support.
    const bool supported = viewModel_.isSupported();
    warningSymbol_->setVisible(supported);
    warningTitle_->setTone(supported ? ViewStyle::Tone::Orange : ViewStyle::Tone::Primary);
    warningMessage_->setVisible(supported);
    proceedSection_->setVisible(supported);
    unsupported_->setVisible(!supported);

    // The symbol and the text always share one tone.
    const auto showPhase = [this](Symbol symbol, ViewStyle::Tone tone, const QString& phase) {
        phaseSymbol_->setSymbol(symbol);
        phaseSymbol_->setTone(tone);
        phaseText_->setText(phase);
        phaseText_->setTone(tone);
    };
    switch (viewModel_.guidedPhase()) {
        case Phase::waitingForUnplug:
            showPhase(Symbol::ArrowDownToLine, ViewStyle::Tone::Secondary, text("Reset.WaitingUnplug"));
            break;
        case Phase::waitingForReplug:
            showPhase(Symbol::ArrowUpToLine, ViewStyle::Tone::Secondary, text("Reset.WaitingReplug"));
            break;
        case Phase::cannotTellWhichKey:
            showPhase(Symbol::ExclamationTriangleFill, ViewStyle::Tone::Orange,
                      text("Reset.CannotTellWhichKey"));
            break;
        // The checks go in order: too late comes before waiting for a touch elsewhere, which comes
        // before waiting for the listing. For example, when both isTooLate and isWaitingForListing
        // are true, the too-late text is shown.
        case Phase::readyToContinue:
            // The texts name the seconds the key allows after it is plugged in.
            if (viewModel_.isTooLate())
                showPhase(Symbol::ExclamationTriangleFill, ViewStyle::Tone::Orange,
                          text("Reset.TooLate").arg(windowSeconds()));
            else if (viewModel_.isWaitingForTouchElsewhere())
                showPhase(Symbol::ArrowClockwise, ViewStyle::Tone::Secondary,
                          text("Reset.WaitingForTouchElsewhere").arg(windowSeconds()));
            else if (viewModel_.isWaitingForListing())
                showPhase(Symbol::ArrowClockwise, ViewStyle::Tone::Secondary,
                          text("Reset.WaitingForListing"));
            else
                showPhase(Symbol::CheckmarkCircleFill, ViewStyle::Tone::Green,
                          text("Reset.ReadyToContinue").arg(windowSeconds()));
            break;
    }
    continue_->setEnabled(viewModel_.canContinue());

    const bool success = viewModel_.isSuccess();
    resultSymbol_->setSymbol(success ? Symbol::CheckmarkCircleFill : Symbol::XmarkCircleFill);
    resultSymbol_->setTone(success ? ViewStyle::Tone::Green : ViewStyle::Tone::Red);
    resultTitle_->setText(success ? text("Reset.SuccessTitle") : text("Reset.FailureTitle"));
    resultTitle_->setTone(success ? ViewStyle::Tone::Green : ViewStyle::Tone::Red);
    const auto& message = viewModel_.resultMessage();
    // An absent message and an empty message both hide the whole section and clear the label.
    const bool hasMessage = message && !message->isEmpty();
    resultMessageSection_->setVisible(hasMessage);
    resultMessage_->setText(hasMessage ? *message : QString());
    resultButton_->setText(success ? text("Reset.Done") : text("Reset.TryAgain"));
    // The key-away line can only show on the result step, and it names the device only when the
    // view model has one.
    const bool away = viewModel_.step() == ResetViewModel::Step::result && viewModel_.isKeyAway();
    keyAwaySection_->setVisible(away);
    keyAway_->setText(away && viewModel_.device()
                          ? text("Reset.KeyUnplugged").arg(ViewText::deviceName(*viewModel_.device()))
                          : QString());

    // The seconds truly left for the first touch; no number once that time is up (the key may
    // be waiting for its second touch, or may only refuse).
    const auto& seconds = viewModel_.touchSecondsLeft();
    countdown_->setVisible(seconds.has_value());
    countdownCaption_->setVisible(seconds.has_value());
    countdown_->setText(seconds ? LocalizationManager::fixedText(QStringLiteral("%1")).arg(*seconds)
                                : QString());
    // This label's visibility depends only on isFirstTouchTimeUp, not on whether the countdown has
    // a value.
    timeUp_->setVisible(viewModel_.isFirstTouchTimeUp());
}

// Sets every text that does not depend on the view model's state; sync at the end redoes the texts
// that do.
void ResetView::retranslate() {
    warningTitle_->setText(text("Reset.WarningTitle"));
    ViewText::setSpacedText(warningMessage_, text("Reset.WarningMessage"), 2);
    proceed_->setText(text("Reset.Proceed"));
    unsupported_->setText(text("Reset.Unsupported"));
    guidedTitle_->setText(text("Reset.GuidedTitle"));
    const char* stepKeys[4] = {"Reset.GuidedStep1", "Reset.GuidedStep2", "Reset.GuidedStep3",
                               "Reset.GuidedStep4"};
    // All four steps are set plainly first; the third is then set again with the seconds filled
    // in.
    for (int i = 0; i < 4; ++i) steps_[i]->setText(text(stepKeys[i]));
    steps_[2]->setText(text(stepKeys[2]).arg(windowSeconds()));  // how soon the reset must start
    cancel_->setText(text("Common.Cancel"));
    continue_->setText(text("Reset.Continue"));
    workingText_->setText(text("Reset.Working"));
    // The number alone says nothing of what it counts.
    countdownCaption_->setText(text("Reset.TouchCountdown"));
    // Copied after the caption is set, so the description follows the current language.
    countdown_->setAccessibleDescription(countdownCaption_->text());
    timeUp_->setText(text("Reset.FirstTouchTimeUp"));
    // Phase, result and button texts are chosen in sync, so it must run again after a language
    // change.
    sync();
}
