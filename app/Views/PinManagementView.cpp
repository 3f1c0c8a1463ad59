/*
 * Shows the PIN tab as three cards on a scrolling page: a heading with the title, retries and lock
 * notice; the PIN fields; and the submit row with its status. Field edits go into the view model,
 * and each change signal from the view model runs sync, which rebuilds visibility, texts and
 * enabled state from the view model and the stored device. retranslate sets the language-dependent
 * texts, then calls sync. syncAlert opens and closes the success alert from the view model's flag,
 * and a finished submit is reported through deviceStateChanged.
 */
#include "Views/PinManagementView.h"

#include "Localization/LocalizationManager.h"
#include "ViewModels/PinManagementViewModel.h"
#include "Views/AlertTitle.h"
#include "Views/FormPage.h"
#include "Views/FormSection.h"
#include "Views/PinStateNotice.h"
#include "Views/RevealablePinField.h"
#include "Views/SymbolIcon.h"
#include "Views/ViewText.h"
#include "Widgets/BusyIndicator.h"
#include "Widgets/ReturnKeyHandler.h"
#include "Widgets/ToneLabel.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

PinManagementView::PinManagementView(PinManagementViewModel& viewModel, LocalizationManager& localization,
                                     QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), localization_(localization) {
    setObjectName(QStringLiteral("pinView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new FormPage(true, this);
    page_ = page;
    layout->addWidget(page);

    auto* heading = page->addSection();
    // These are created without a parent; adding them to the heading card reparents them into it.
    title_ = new ToneLabel(ViewStyle::TextStyle::Title3, ViewStyle::Tone::Primary);
    title_->setObjectName(QStringLiteral("title"));
    retries_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    retries_->setObjectName(QStringLiteral("retries"));
    notice_ = new PinStateNotice(localization_, heading);
    heading->addWidget(title_);
    heading->addWidget(retries_);
    heading->addWidget(notice_);

    auto* entry = page->addSection();
    entrySection_ = entry;
    current_ = new RevealablePinField;
    current_->setObjectName(QStringLiteral("currentPin"));
    new_ = new RevealablePinField;
    new_->setObjectName(QStringLiteral("newPin"));
    confirm_ = new RevealablePinField;
    confirm_->setObjectName(QStringLiteral("confirmPin"));
    validation_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Orange);
    validation_->setObjectName(QStringLiteral("validation"));
    unsupported_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    unsupported_->setObjectName(QStringLiteral("unsupported"));
    unsupported_->setWordWrap(true);
    // The unsupported sentence comes first, so it sits above the fields; sync hides all three
    // fields for a key without PIN support.
    entry->addWidget(unsupported_);
    entry->addWidget(current_);
    entry->addWidget(new_);
    entry->addWidget(confirm_);
    entry->addWidget(validation_);

    auto* action = page->addSection();
    actionSection_ = action;
    auto* actionRow = new QHBoxLayout;
    submit_ = new QPushButton;
    submit_->setObjectName(QStringLiteral("submit"));
    submit_->setDefault(true);
    spinner_ = new BusyIndicator(BusyIndicator::Size::Regular);
    actionRow->addWidget(submit_);
    actionRow->addWidget(spinner_);
    actionRow->addStretch(1);
    action->addLayout(actionRow);
    status_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Red);
    status_->setObjectName(QStringLiteral("status"));
    // The core's messages are long (the advice for a key that does not answer): they wrap.
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    action->addWidget(status_);

    // Only the fields' textEdited signal feeds the view model; sync writes the view model's values
    // back with setText.
    connect(current_, &RevealablePinField::textEdited, &viewModel_, &PinManagementViewModel::setCurrentPin);
    connect(new_, &RevealablePinField::textEdited, &viewModel_, &PinManagementViewModel::setNewPin);
    connect(confirm_, &RevealablePinField::textEdited, &viewModel_, &PinManagementViewModel::setConfirmPin);
    // Return in a field moves on to the next empty one, or submits once the form allows it.
    ReturnKeyHandler::addForm({current_, new_, confirm_}, submit_);
    connect(submit_, &QPushButton::clicked, this, &PinManagementView::submit);
    connect(notice_, &PinStateNotice::resetPageRequested, this, &PinManagementView::resetPageRequested);
    connect(notice_, &PinStateNotice::readAgainRequested, &viewModel_,
            &PinManagementViewModel::readRetriesAgain);

    // Any of these changes can alter what sync shows, so all of them lead to one full refresh.
    for (auto signal :
         {&PinManagementViewModel::currentPinChanged, &PinManagementViewModel::newPinChanged,
          &PinManagementViewModel::confirmPinChanged, &PinManagementViewModel::isBusyChanged,
          &PinManagementViewModel::retriesChanged, &PinManagementViewModel::statusMessageChanged,
          &PinManagementViewModel::isErrorChanged, &PinManagementViewModel::formChanged,
          &PinManagementViewModel::pinLockChanged, &PinManagementViewModel::retriesUnreadableChanged,
          &PinManagementViewModel::isReadingRetriesChanged})
        connect(&viewModel_, signal, this, &PinManagementView::sync);
    connect(&viewModel_, &PinManagementViewModel::showSuccessAlertChanged, this,
            &PinManagementView::syncAlert);
    // Each restart hides any revealed PIN in all three fields.
    connect(&viewModel_, &PinManagementViewModel::entriesRestarted, this, [this] {
        for (RevealablePinField* field : {current_, new_, confirm_}) field->conceal();
        // Sent or answered while the user works on this page: the focus goes where typing
        // starts again.
        QWidget* focus = window()->focusWidget();
        // Focus moves only when the window's focused widget is inside this view, so a restart does
        // not pull focus away from another part of the window.
        if (isVisible() && focus && isAncestorOf(focus)) focusEntry();
    });
    connect(&localization_, &LocalizationManager::languageChanged, this, &PinManagementView::retranslate);
    // retranslate ends in sync, so this call also brings the view to the view model's state at
    // construction.
    retranslate();
}

void PinManagementView::setDevice(const DeviceRow& device) {
    device_ = device;
    // sync runs first; retranslate then picks the title from hasPin and supportsPin, and syncs
    // once more.
    sync();
    retranslate();
}

QPushButton* PinManagementView::defaultActionButton() const {
    // Null whenever the submit button or its card is hidden, as for an unsupported key or a locked
    // PIN.
    return submit_->isHidden() || actionSection_->isHidden() ? nullptr : submit_;
}

void PinManagementView::focusEntry() {
    // A current PIN the key refused is kept for correction, selected, so that typing again
    // replaces it.
    if (!current_->isHidden() && !current_->text().isEmpty()) {
        current_->lineEdit()->setFocus(Qt::OtherFocusReason);
        current_->lineEdit()->selectAll();
        return;
    }
    focusForm();
}

void PinManagementView::focusForm() {
    // Starts at the new-PIN field when the current one is hidden, that is, for a key without a
    // PIN. If that field or the whole entry card is hidden, the page takes the focus instead of
    // letting it wander to the next control.
    RevealablePinField* first = current_->isHidden() ? new_ : current_;
    if (first->isHidden() || entrySection_->isHidden())
        page_->setFocus(Qt::OtherFocusReason);
    else
        first->lineEdit()->setFocus(Qt::OtherFocusReason);
}

void PinManagementView::submit() {
    // The guard stops the callback from emitting on this view if the view has been destroyed by
    // the time the callback runs.
    QPointer<PinManagementView> self(this);
    viewModel_.submit([self] {
        if (self) Q_EMIT self->deviceStateChanged();
    });
}

void PinManagementView::sync() {
    const bool hasPin = device_ && device_->hasPin;
    // A key that does not support a PIN gets a sentence instead of the form; a PIN it takes
    // no more (blocked, or blocked until replugged) gets one instead of the fields and button.
    const bool supported = !device_ || device_->supportsPin;
    const auto lock = viewModel_.pinLock();
    const bool locked = lock != PinManagementViewModel::PinLock::none;
    // For an unsupported key, the notice gets no retries and no unreadable reason, so it can only
    // speak of a lock.
    notice_->setState(lock, supported ? viewModel_.retries() : std::nullopt,
                      supported ? viewModel_.retriesUnreadable() : std::nullopt,
                      viewModel_.isReadingRetries());
    // The focus leaves the form before it goes.
    QWidget* focus = window()->focusWidget();
    // This check runs before the setVisible calls below, while a focused widget may still be
    // inside the cards; only a focus inside the entry or action card is moved.
    if (locked && isVisible() && focus &&
        (entrySection_->isAncestorOf(focus) || actionSection_->isAncestorOf(focus)))
        notice_->takeFocusFromEntry(page_);
    entrySection_->setVisible(!locked);
    unsupported_->setVisible(!supported);
    new_->setVisible(supported);
    confirm_->setVisible(supported);
    submit_->setVisible(supported);
    actionSection_->setVisible(supported && !locked);
    // The current-PIN field shows only when the key already has a PIN, so setting a first PIN asks
    // only for the new PIN and its confirmation.
    current_->setVisible(supported && hasPin);
    current_->setText(viewModel_.currentPin());
    new_->setText(viewModel_.newPin());
    confirm_->setText(viewModel_.confirmPin());

    // A count that could not be read again is not shown as if it were the key's.
    const auto& retries = viewModel_.retries();
    retries_->setVisible(supported && retries.has_value() && !viewModel_.retriesUnreadable());
    // The text is updated whenever a count exists, even while the label is hidden, so it is
    // already current when the label shows again.
    if (retries) {
        retries_->setText(
            ViewText::formatCount(localization_.localized(QStringLiteral("Pin.RetriesRemaining")), *retries));
        // Two or fewer attempts turn the count red: 2 is red, 3 is secondary.
        retries_->setTone(*retries <= 2 ? ViewStyle::Tone::Red : ViewStyle::Tone::Secondary);
    }

    const auto validation = viewModel_.validationMessage();
    validation_->setVisible(supported && validation.has_value());
    validation_->setText(validation.value_or(QString()));

    // A focused button that is disabled hands the focus to the window's next control (the
    // toolbar, where Space would switch the language): it stays in the form instead.
    if (!viewModel_.canSubmit() && submit_->hasFocus()) focusEntry();
    // The focus is moved first because disabling submit_ while it holds the focus is what would
    // hand the focus on.
    submit_->setEnabled(viewModel_.canSubmit());
    spinner_->setVisible(viewModel_.isBusy());

    const auto& status = viewModel_.statusMessage();
    status_->setVisible(status.has_value());
    status_->setText(status.value_or(QString()));
    // The tone follows isError even while the label is hidden; a status that is not an error shows
    // green.
    status_->setTone(viewModel_.isError() ? ViewStyle::Tone::Red : ViewStyle::Tone::Green);
}

void PinManagementView::syncAlert() {
    if (viewModel_.showSuccessAlert()) {
        // If the alert is already open, a repeated true from the view model does not stack a
        // second one.
        if (alert_) return;
        alert_ = new QMessageBox(QMessageBox::NoIcon, localization_.localized(QStringLiteral("App.Title")),
                                 localization_.localized(QStringLiteral("Pin.Success")),
                                 QMessageBox::NoButton, window());
        alert_->setObjectName(QStringLiteral("pinSuccessAlert"));
        AlertTitle::keepWhole(alert_);
        alert_->setTextFormat(Qt::PlainText);
        alert_->setIconPixmap(SymbolIcon::pixmap(Symbol::CheckmarkCircleFill, 40,
                                                 ViewStyle::color(ViewStyle::Tone::Green, nullptr),
                                                 alert_->devicePixelRatioF()));
        QPushButton* ok =
            alert_->addButton(localization_.localized(QStringLiteral("Common.OK")), QMessageBox::AcceptRole);
        alert_->setDefaultButton(ok);
        // The box deletes itself on close; alert_ is a QPointer, so it turns null once the box is
        // gone.
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        alert_->setWindowModality(Qt::WindowModal);
        // Any dismissal (button, Return, Escape, closing) writes the state back.
        connect(alert_, &QMessageBox::finished, this, [this] { viewModel_.setShowSuccessAlert(false); });
        // open() returns at once, unlike exec(), so the view keeps running while the alert is up.
        alert_->open();
    } else if (alert_) {
        // alert_ is cleared before close(), so if closing leads back into syncAlert, the alert_
        // check finds nothing left to close.
        QMessageBox* box = alert_;
        alert_ = nullptr;
        box->close();
    }
}

void PinManagementView::retranslate() {
    const bool hasPin = device_ && device_->hasPin;
    const bool supported = !device_ || device_->supportsPin;
    // An unsupported key gets the plain tab name; otherwise the title says "change" for a key with
    // a PIN and "set" for one without.
    title_->setText(localization_.localized(!supported ? QStringLiteral("Tab.Pin")
                                            : hasPin   ? QStringLiteral("Pin.ChangeTitle")
                                                       : QStringLiteral("Pin.SetTitle")));
    unsupported_->setText(localization_.localized(QStringLiteral("Pin.Unsupported")));
    const QString placeholder = localization_.localized(QStringLiteral("Pin.EnterPlaceholder"));
    current_->setTitle(localization_.localized(QStringLiteral("Pin.Current")));
    new_->setTitle(localization_.localized(QStringLiteral("Pin.New")));
    confirm_->setTitle(localization_.localized(QStringLiteral("Pin.Confirm")));
    // All three fields get the widest title hint so that they line up: hints of 80, 64 and 72 give
    // each field 80.
    int titleWidth = 0;
    for (RevealablePinField* field : {current_, new_, confirm_}) {
        field->setPlaceholder(placeholder);
        titleWidth = qMax(titleWidth, field->titleWidthHint());
    }
    for (RevealablePinField* field : {current_, new_, confirm_}) field->setTitleWidth(titleWidth);
    submit_->setText(localization_.localized(QStringLiteral("Pin.Submit")));
    if (alert_) {
        alert_->setWindowTitle(localization_.localized(QStringLiteral("App.Title")));
        alert_->setText(localization_.localized(QStringLiteral("Pin.Success")));
        // OK is the only button added, so it is at index 0; value() gives null if the list is
        // empty.
        if (QAbstractButton* ok = alert_->buttons().value(0))
            ok->setText(localization_.localized(QStringLiteral("Common.OK")));
    }
    // This sync also redoes the retries text, whose format string is localized.
    sync();
}
