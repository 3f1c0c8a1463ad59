/*
 * Shows the update view model as one compact row. It builds the widgets once, and refresh shows
 * only those that fit the model's current state and updates their texts. Buttons call the model's
 * check, download and reveal slots. Model signals and language changes call refresh, which also
 * resizes the row to its visible widgets.
 */
#include "Updates/UpdateControl.h"

#include "Localization/LocalizationManager.h"
#include "Widgets/AppearanceWatcher.h"
#include "Widgets/BusyIndicator.h"
#include "Widgets/ToneLabel.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

// Builds a borderless button drawn as link-coloured text and underlined on hover, with its font
// set through AppearanceWatcher::keepFont as the Callout style.
QPushButton* makeLinkButton(const char* name, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Reached by Tab but not focused by a click.
    button->setFocusPolicy(Qt::TabFocus);
    AppearanceWatcher::keepFont(
        button, [](const QFont& font) { return ViewStyle::font(ViewStyle::TextStyle::Callout, font); });
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; padding: 0px; background: transparent; color: palette(link); }"
        "QPushButton:hover { text-decoration: underline; }"));
    return button;
}

}  // namespace

UpdateControl::UpdateControl(UpdateViewModel& model, LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), model_(model), localization_(localization) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    checkButton_ = makeLinkButton("updateCheckButton", this);
    spinner_ = new BusyIndicator(BusyIndicator::Size::Small, this);
    spinner_->setObjectName(QStringLiteral("updateSpinner"));
    statusLabel_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, this);
    statusLabel_->setObjectName(QStringLiteral("updateStatusLabel"));
    downloadButton_ = new QPushButton(this);
    downloadButton_->setObjectName(QStringLiteral("updateDownloadButton"));
    downloadButton_->setCursor(Qt::PointingHandCursor);
    AppearanceWatcher::keepFont(downloadButton_, [](const QFont& font) {
        return ViewStyle::font(ViewStyle::TextStyle::Caption, font);
    });
    downloadButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
        " border-radius: 4px; padding: 2px 8px; }"));
    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("updateProgressBar"));
    // A range of 0 to 1000 gives the bar tenths of a percent; refresh maps progress 0.4567 to 457.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedSize(60, 6);
    percentLabel_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, this);
    percentLabel_->setObjectName(QStringLiteral("updatePercentLabel"));
    percentLabel_->setFontAdjustment(&ViewStyle::monospacedDigits);
    // As wide as "100%", so the row keeps still while the number grows.
    percentLabel_->setMinimumWidth(percentLabel_->fontMetrics().horizontalAdvance(percentText(1.0)));
    percentLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    showFileButton_ = makeLinkButton("updateShowFileButton", this);
    retryButton_ = makeLinkButton("updateRetryButton", this);

    for (QWidget* w :
         std::initializer_list<QWidget*>{checkButton_, spinner_, statusLabel_, downloadButton_, progressBar_,
                                         percentLabel_, showFileButton_, retryButton_})
        row->addWidget(w, 0, Qt::AlignVCenter);
    // Single-line plain text, so localized or error strings are never read as rich text.
    for (QLabel* label : {static_cast<QLabel*>(statusLabel_), static_cast<QLabel*>(percentLabel_)}) {
        label->setWordWrap(false);
        label->setTextFormat(Qt::PlainText);
    }
    // Paired with updateGeometry and adjustSize in refresh, so the widget takes exactly the size
    // of its visible children.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(checkButton_, &QPushButton::clicked, &model_, &UpdateViewModel::check);
    connect(downloadButton_, &QPushButton::clicked, &model_, &UpdateViewModel::download);
    // Retry starts the same download action as the first attempt.
    connect(retryButton_, &QPushButton::clicked, &model_, &UpdateViewModel::download);
    connect(showFileButton_, &QPushButton::clicked, &model_, &UpdateViewModel::revealDownloadedFile);

    connect(&model_, &UpdateViewModel::stateChanged, this, &UpdateControl::refresh);
    connect(&model_, &UpdateViewModel::progressChanged, this, &UpdateControl::refresh);
    connect(&model_, &UpdateViewModel::errorKeyChanged, this, &UpdateControl::refresh);
    connect(&model_, &UpdateViewModel::availableVersionChanged, this, &UpdateControl::refresh);
    connect(&localization_, &LocalizationManager::languageChanged, this, &UpdateControl::refresh);
    // Sets the initial visibility and texts before any signal arrives.
    refresh();
}

QString UpdateControl::percentText(double progress) {
    // Clamped and rounded: 0.4567 shows as 46%, and 1.3 as 100%.
    const long percent = std::lround(std::clamp(progress, 0.0, 1.0) * 100.0);
    return LocalizationManager::fixedText(QStringLiteral("%1%")).arg(percent);
}

void UpdateControl::refresh() {
    using State = UpdateViewModel::State;
    const State state = model_.state();
    auto text = [this](const char* key) { return localization_.localized(QLatin1String(key)); };

    // Idle shows only the check button. Checking shows the spinner and status; up-to-date and
    // check-failed show the status alone. Available adds the download button, and downloading
    // shows only the bar and percent. Downloaded shows only the show-file button, and
    // download-failed shows the status and retry.
    checkButton_->setVisible(state == State::idle);
    spinner_->setVisible(state == State::checking);
    statusLabel_->setVisible(state == State::checking || state == State::upToDate ||
                             state == State::checkFailed || state == State::available ||
                             state == State::downloadFailed);
    downloadButton_->setVisible(state == State::available);
    progressBar_->setVisible(state == State::downloading);
    percentLabel_->setVisible(state == State::downloading);
    showFileButton_->setVisible(state == State::downloaded);
    retryButton_->setVisible(state == State::downloadFailed);

    // Set on every refresh, so a language change updates even hidden buttons.
    checkButton_->setText(text("Update.Check"));
    downloadButton_->setText(text("Update.Download"));
    showFileButton_->setText(text("Update.ShowFile"));
    retryButton_->setText(text("Update.Retry"));

    const QString errorText =
        model_.errorKey().isEmpty() ? QString() : localization_.localized(model_.errorKey());
    // Both tooltips are cleared first so an earlier error does not linger. A check error goes on
    // the status label; a download error goes on the whole row.
    statusLabel_->setToolTip(QString());
    setToolTip(QString());
    switch (state) {
        case State::checking:
            statusLabel_->setTone(ViewStyle::Tone::Secondary);
            statusLabel_->setText(text("Update.Checking"));
            break;
        case State::upToDate:
            statusLabel_->setTone(ViewStyle::Tone::Green);
            statusLabel_->setText(text("Update.UpToDate"));
            break;
        case State::checkFailed:
            statusLabel_->setTone(ViewStyle::Tone::Red);
            statusLabel_->setText(text("Update.CheckFailed"));
            statusLabel_->setToolTip(errorText);
            break;
        case State::available:
            statusLabel_->setTone(ViewStyle::Tone::Primary);
            // The localized phrase and the available version are joined with " v".
            statusLabel_->setText(LocalizationManager::fixedText(QStringLiteral("%1 v%2"))
                                      .arg(text("Update.NewVersion"), model_.availableVersion()));
            break;
        case State::downloadFailed:
            statusLabel_->setTone(ViewStyle::Tone::Red);
            statusLabel_->setText(text("Update.DownloadFailed"));
            setToolTip(errorText);
            break;
        // The states left here show no status label, so its text is not updated.
        default:
            break;
    }
    // Updated in every state; the bar and label are shown only while downloading.
    progressBar_->setValue(int(std::lround(std::clamp(model_.progress(), 0.0, 1.0) * 1000.0)));
    percentLabel_->setText(percentText(model_.progress()));
    updateGeometry();  // the row around it makes room for the new content
    adjustSize();
}
