/*
 * Shows a key's passkeys on two faces of a stacked widget: a PIN gate, and the loaded content with
 * counts, a relying-party picker and a row per credential. View model signals drive sync, which
 * picks the face and sets each control's visibility and text. They also drive syncCredentials,
 * which rebuilds the picker and the rows and keeps the keyboard focus on the matching button.
 * Rename goes through one reused RenameSheet; deletion goes through a window-modal QMessageBox
 * made each time. Both keep their credential in a member while open, and retranslate rewords
 * everything on a language change.
 */
#include "Views/CredentialsView.h"

#include "Localization/LocalizationManager.h"
#include "ViewModels/CredentialsViewModel.h"
#include "Views/AlertTitle.h"
#include "Views/DestructiveButton.h"
#include "Views/Divider.h"
#include "Views/FormPage.h"
#include "Views/FormSection.h"
#include "Views/PinStateNotice.h"
#include "Views/RenameSheet.h"
#include "Views/RevealablePinField.h"
#include "Views/SymbolIcon.h"
#include "Views/ViewText.h"
#include "Widgets/BusyIndicator.h"
#include "Widgets/ReturnKeyHandler.h"
#include "Widgets/ToneLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {
// The credential a row shows, on the row widget.
constexpr const char* kCredentialIdProperty = "credentialIdHex";
}  // namespace

CredentialsView::CredentialsView(CredentialsViewModel& viewModel, LocalizationManager& localization,
                                 QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), localization_(localization) {
    setObjectName(QStringLiteral("credentialsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    faces_ = new QStackedWidget(this);
    layout->addWidget(faces_);
    // Both faces are built before any signal is connected, since sync and retranslate touch
    // widgets of both.
    buildPinGate();
    buildContent();

    // Signals that change the gate, the status or the counts go to sync. Those that change the
    // parties, the selection or the credentials go to syncCredentials, which rebuilds the rows.
    for (auto signal :
         {&CredentialsViewModel::pinChanged, &CredentialsViewModel::isBusyChanged,
          &CredentialsViewModel::isLoadingRksChanged, &CredentialsViewModel::statusMessageChanged,
          &CredentialsViewModel::isErrorChanged, &CredentialsViewModel::existingCountChanged,
          &CredentialsViewModel::remainingSlotsChanged, &CredentialsViewModel::hasLoadedOverviewChanged,
          &CredentialsViewModel::pinStateChanged})
        connect(&viewModel_, signal, this, &CredentialsView::sync);
    for (auto signal :
         {&CredentialsViewModel::relyingPartiesChanged, &CredentialsViewModel::selectedRpIdChanged,
          &CredentialsViewModel::credentialsChanged})
        connect(&viewModel_, signal, this, &CredentialsView::syncCredentials);
    // A restart of the entries hides a revealed PIN again.
    connect(&viewModel_, &CredentialsViewModel::entriesRestarted, pinField_, &RevealablePinField::conceal);
    connect(&localization_, &LocalizationManager::languageChanged, this, &CredentialsView::retranslate);
    // retranslate ends with sync and syncCredentials, so this call also sets the view's first
    // state.
    retranslate();
}

CredentialsView::~CredentialsView() {
    // The sheet and the alert are made with the window as parent, not this view, so they are
    // deleted here rather than with the view's children.
    if (sheet_) delete sheet_;
    if (deleteAlert_) delete deleteAlert_;
}

// Looks the key up in the localization manager's current language at each call, so texts built
// from it follow language changes.
QString CredentialsView::text(const char* key) const {
    return localization_.localized(QLatin1String(key));
}

void CredentialsView::buildPinGate() {
    gate_ = new FormPage(true, faces_);
    gate_->setObjectName(QStringLiteral("pinGate"));
    gateTitle_ = new ToneLabel(ViewStyle::TextStyle::Title3, ViewStyle::Tone::Primary);
    gate_->addSection()->addWidget(gateTitle_);

    auto* entry = gate_->addSection();
    pinField_ = new RevealablePinField;
    pinField_->setObjectName(QStringLiteral("credentialsPin"));
    noPin_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    noPin_->setObjectName(QStringLiteral("noPin"));
    unsupported_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    unsupported_->setObjectName(QStringLiteral("passkeysUnsupported"));
    unsupported_->setWordWrap(true);
    notice_ = new PinStateNotice(localization_);
    // What stands in the way of the PIN (the attempts left unread, the last attempt, a blocked PIN)
    // is said first, as on the PIN page.
    entry->addWidget(notice_);
    entry->addWidget(pinField_);
    entry->addWidget(noPin_);
    entry->addWidget(unsupported_);

    auto* action = gate_->addSection();
    gateAction_ = action;
    auto* row = new QHBoxLayout;
    load_ = new QPushButton;
    load_->setObjectName(QStringLiteral("load"));
    // Both buttons are marked default, but sync shows only one of them at a time, depending on
    // whether a PIN must be set first.
    load_->setDefault(true);
    pinPage_ = new QPushButton;
    pinPage_->setObjectName(QStringLiteral("pinPage"));
    pinPage_->setDefault(true);
    gateSpinner_ = new BusyIndicator(BusyIndicator::Size::Regular);
    row->addWidget(load_);
    row->addWidget(pinPage_);
    row->addWidget(gateSpinner_);
    row->addStretch(1);
    action->addLayout(row);
    gateStatus_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Red);
    gateStatus_->setObjectName(QStringLiteral("gateStatus"));
    // The core's messages are long (the advice for a key that does not answer): they wrap.
    gateStatus_->setWordWrap(true);
    // Selectable so the user can copy the core's long messages.
    gateStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    action->addWidget(gateStatus_);
    faces_->addWidget(gate_);

    // Edits go to the view model, and sync writes the view model's PIN back into the field, so the
    // view model holds the PIN.
    connect(pinField_, &RevealablePinField::textEdited, &viewModel_, &CredentialsViewModel::setPin);
    // Return in the PIN field opens the overview once a PIN is typed.
    ReturnKeyHandler::addForm({pinField_}, load_);
    connect(load_, &QPushButton::clicked, this, &CredentialsView::loadOverview);
    connect(pinPage_, &QPushButton::clicked, this, &CredentialsView::pinPageRequested);
    connect(notice_, &PinStateNotice::resetPageRequested, this, &CredentialsView::resetPageRequested);
    connect(notice_, &PinStateNotice::readAgainRequested, &viewModel_,
            &CredentialsViewModel::readPinRetriesAgain);
}

void CredentialsView::loadOverview() {
    // The load may answer after this view is gone; the guarded pointer then turns the callback
    // into nothing.
    QPointer<CredentialsView> self(this);
    viewModel_.loadOverview([self] {
        if (self) self->selectRefusedPin();
    });
}

void CredentialsView::selectRefusedPin() {
    // A refused PIN stays in the field for correction, selected, so that typing again
    // replaces it.
    // Not when the PIN entry went with the answer (a PIN the key has blocked).
    if (viewModel_.hasLoadedOverview() || !viewModel_.isError() || pinField_->text().isEmpty() ||
        pinField_->isHidden())
        return;
    // Focus first, then selection, so the next keystroke replaces the whole refused PIN.
    QLineEdit* edit = pinField_->lineEdit();
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

void CredentialsView::buildContent() {
    content_ = new FormPage(true, faces_);
    content_->setObjectName(QStringLiteral("loadedContent"));

    auto* counts = content_->addSection();
    auto* countsRow = new QHBoxLayout;
    existing_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary);
    existing_->setObjectName(QStringLiteral("existing"));
    remaining_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary);
    remaining_->setObjectName(QStringLiteral("remaining"));
    countsSpinner_ = new BusyIndicator(BusyIndicator::Size::Small);
    countsRow->addWidget(existing_);
    countsRow->addSpacing(12);
    countsRow->addWidget(remaining_);
    countsRow->addStretch(1);
    countsRow->addWidget(countsSpinner_);
    counts->addLayout(countsRow);

    auto* parties = content_->addSection();
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("rpPicker"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The picker grows to its longest party name but never below 260.
    picker_->setMinimumWidth(260);
    noRelyingParties_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    noRelyingParties_->setObjectName(QStringLiteral("noRelyingParties"));
    parties->addWidget(picker_, 0, Qt::AlignLeft);
    parties->addWidget(noRelyingParties_);

    credentialsSection_ = content_->addSection();
    credentialsSection_->setObjectName(QStringLiteral("credentialsSection"));
    noCredentials_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    noCredentials_->setObjectName(QStringLiteral("noCredentials"));
    credentialsSection_->addWidget(noCredentials_);
    rowsHost_ = new QWidget;
    auto* rows = new QVBoxLayout(rowsHost_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    credentialsSection_->addWidget(rowsHost_);

    statusSection_ = content_->addSection();
    contentStatus_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Red);
    contentStatus_->setObjectName(QStringLiteral("contentStatus"));
    contentStatus_->setWordWrap(true);
    contentStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusSection_->addWidget(contentStatus_);
    faces_->addWidget(content_);

    connect(picker_, &QComboBox::activated, this, [this](int index) {
        // activated reports a user's choice. An index below zero, or one seen while syncPicker
        // rebuilds the items, is ignored.
        if (syncingPicker_ || index < 0) return;
        // The view model sets the selection; the picker only asks.
        const QString tag = picker_->itemData(index).toString();
        viewModel_.selectRp(tag, false);
        // Rebuilding afterwards puts the picker back on whatever the view model now has selected,
        // even if that is not the item chosen.
        syncPicker();
    });
}

void CredentialsView::setDevice(const DeviceRow& device) {
    device_ = device;
    // Only sync runs here; the credential rows change through the view model's own signals.
    sync();
}

bool CredentialsView::isShowingPinGate() const {
    return faces_->currentWidget() == gate_;
}

bool CredentialsView::isShowingCredentialsSection() const {
    return !credentialsSection_->isHidden();
}

QList<QWidget*> CredentialsView::credentialRows() const {
    // Only direct children named credentialRow are returned, so the dividers between rows, also
    // direct children, are left out.
    return rowsHost_->findChildren<QWidget*>(QStringLiteral("credentialRow"), Qt::FindDirectChildrenOnly);
}

QPushButton* CredentialsView::defaultActionButton() const {
    // Returns null on the content face or when the gate's action section is hidden (an unsupported
    // key or a locked PIN); otherwise returns whichever of the two buttons is shown.
    if (!isShowingPinGate() || gateAction_->isHidden()) return nullptr;
    return pinPage_->isHidden() ? load_ : pinPage_;
}

void CredentialsView::sync() {
    // Before setDevice there is no device; the key then counts as having no PIN and as not
    // supporting passkey management.
    const bool hasPin = device_ && device_->hasPin;
    const bool busy = viewModel_.isBusy();
    // The face depends only on whether the overview has loaded.
    faces_->setCurrentWidget(viewModel_.hasLoadedOverview() ? static_cast<QWidget*>(content_) : gate_);

    // PIN gate. A key that cannot list its passkeys says so and offers nothing; a PIN it takes
    // no more (blocked, or blocked until replugged) is said instead of the PIN entry.
    const bool supported = device_ && CredentialsViewModel::supportsPasskeyManagement(*device_);
    // Lock and retries are read only for a supported key with a PIN; otherwise the notice gets no
    // lock and no retry counts.
    const auto lock = supported && hasPin ? viewModel_.pinLock() : PinManagementViewModel::PinLock::none;
    const bool locked = lock != PinManagementViewModel::PinLock::none;
    notice_->setState(lock, supported && hasPin ? viewModel_.pinRetries() : std::nullopt,
                      supported && hasPin ? viewModel_.pinRetriesUnreadable() : std::nullopt,
                      viewModel_.isReadingPinRetries());
    QWidget* focus = window()->focusWidget();
    // This runs before the entry is hidden below. If focus sits in the gate outside the notice and
    // the entry is about to go, the notice takes focus first. Otherwise it would fall to the
    // window's first control.
    if ((locked || !supported) && isVisible() && focus && gate_->isAncestorOf(focus) &&
        !notice_->isAncestorOf(focus))
        notice_->takeFocusFromEntry(gate_);
    unsupported_->setVisible(!supported);
    pinField_->setVisible(supported && hasPin && !locked);
    noPin_->setVisible(supported && !hasPin);
    gateAction_->setVisible(supported && !locked);
    pinField_->setText(viewModel_.pin());
    // Without a PIN the key shows no passkeys: the way on is to set one (a key that verifies
    // its user itself and takes no PIN opens them without one).
    const bool setPinFirst = !hasPin && device_ && device_->supportsPin;
    load_->setVisible(!setPinFirst);
    pinPage_->setVisible(setPinFirst);
    // Load is disabled only when the key has a PIN and none is typed yet.
    load_->setEnabled(!(hasPin && viewModel_.pin().isEmpty()));
    gateSpinner_->setVisible(busy);

    const auto& status = viewModel_.statusMessage();
    const ViewStyle::Tone tone = viewModel_.isError() ? ViewStyle::Tone::Red : ViewStyle::Tone::Secondary;
    // Both faces' status labels carry the same text and tone; each is shown only while a message
    // exists.
    for (ToneLabel* label : {gateStatus_, contentStatus_}) {
        label->setText(status.value_or(QString()));
        label->setTone(tone);
    }
    gateStatus_->setVisible(status.has_value());
    statusSection_->setVisible(status.has_value());

    // Counts.
    const auto& existing = viewModel_.existingCount();
    existing_->setVisible(existing.has_value());
    if (existing) existing_->setText(ViewText::formatCount(text("Credentials.Existing"), *existing));
    const auto& remaining = viewModel_.remainingSlots();
    remaining_->setVisible(remaining.has_value());
    if (remaining) remaining_->setText(ViewText::formatCount(text("Credentials.Remaining"), *remaining));
    // The counts spinner shows while anything is busy or while resident credentials are still
    // loading.
    countsSpinner_->setVisible(busy || viewModel_.isLoadingRks());

    // The open rename sheet follows the same busy state as the rest of the view.
    syncSheet();
}

void CredentialsView::syncPicker() {
    // The flag makes the activated handler ignore anything the clearing and refilling below may
    // report.
    syncingPicker_ = true;
    const QList<RelyingParty>& parties = viewModel_.relyingParties();
    picker_->clear();
    // The first item stands for all parties with tag kAllRelyingParties; each other item carries
    // its party's id as data.
    picker_->addItem(text("Credentials.AllRelyingParties"), CredentialsViewModel::kAllRelyingParties);
    for (const RelyingParty& party : parties) picker_->addItem(party.display, party.id);
    const auto& selected = viewModel_.selectedRpId();
    // No selection, or an id missing from the items, gives index -1 and leaves the picker showing
    // no item.
    picker_->setCurrentIndex(selected ? picker_->findData(*selected) : -1);
    syncingPicker_ = false;
}

void CredentialsView::syncCredentials() {
    const bool hasParties = !viewModel_.relyingParties().isEmpty();
    picker_->setVisible(hasParties);
    noRelyingParties_->setVisible(!hasParties);
    syncPicker();

    const auto& selected = viewModel_.selectedRpId();
    // The credentials section appears only when parties exist and one of them, or all, is
    // selected.
    credentialsSection_->setVisible(hasParties && selected.has_value());

    // Rebuild the rows. A row button with the keyboard focus (the one a rename or a deletion
    // started from) is deleted with its row, and the focus would fall to the window's first
    // control: it goes to the same button of the rebuilt list instead.
    struct FocusedButton {
        QString credentialIdHex;
        QString name;
        int row = 0;
    };
    std::optional<FocusedButton> focused;
    // The credential id, the button's object name ("rename" or "delete") and the row's index are
    // recorded before the old rows are deleted.
    if (QWidget* focus = window()->focusWidget(); focus && rowsHost_->isAncestorOf(focus)) {
        const QList<QWidget*> oldRows = credentialRows();
        for (int i = 0; i < oldRows.size(); ++i) {
            if (oldRows[i]->isAncestorOf(focus))
                focused = FocusedButton{oldRows[i]->property(kCredentialIdProperty).toString(),
                                        focus->objectName(), i};
        }
    }
    auto* rows = static_cast<QVBoxLayout*>(rowsHost_->layout());
    // takeAt(0) until it returns null empties the layout, deleting each row and divider along with
    // its layout item.
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<CredentialRow>& credentials = viewModel_.credentials();
    noCredentials_->setVisible(credentials.isEmpty());
    // Fill the host while it is hidden: each row added to a visible host would be shown
    // and laid out on its own, which makes a long list cost quadratic time.
    rowsHost_->setVisible(false);
    // Each row names its site only when all parties are listed together; with one party chosen,
    // the picker already names it.
    const bool showRpId = selected && *selected == CredentialsViewModel::kAllRelyingParties;
    for (int i = 0; i < credentials.size(); ++i) {
        // Dividers go only between rows: three credentials give two dividers.
        if (i > 0) rows->addWidget(new Divider(rowsHost_));
        rows->addWidget(makeCredentialRow(credentials.at(i), showRpId));
    }
    rowsHost_->setVisible(!credentials.isEmpty());
    // Focus is restored after the host is shown again, so the target button is visible and can
    // take it.
    if (focused) restoreFocus(focused->credentialIdHex, focused->name, focused->row);
}

void CredentialsView::restoreFocus(const QString& credentialIdHex, const QString& buttonName, int row) {
    // The same button of the same credential; else that button of the row now at that place
    // (the next one after a deletion); else the relying-party picker, else the page.
    const QList<QWidget*> newRows = credentialRows();
    QWidget* target = nullptr;
    for (QWidget* candidate : newRows)
        if (candidate->property(kCredentialIdProperty).toString() == credentialIdHex) target = candidate;
    // Example: focus was in row 4 of five and that row was deleted. Four rows remain, so min(4, 3)
    // = 3 picks the new last row. From row 1, the next credential now at index 1 is chosen.
    if (!target && !newRows.isEmpty()) target = newRows.at(std::min<qsizetype>(row, newRows.size() - 1));
    QWidget* button = target ? target->findChild<QPushButton*>(buttonName) : nullptr;
    // The button is looked up by the object name saved before the rebuild; with no row left, focus
    // goes to the picker if it is shown on the content page, else to the page.
    if (button)
        button->setFocus(Qt::OtherFocusReason);
    else if (picker_->isVisibleTo(content_))
        picker_->setFocus(Qt::OtherFocusReason);
    else
        content_->setFocus(Qt::OtherFocusReason);
}

QWidget* CredentialsView::makeCredentialRow(const CredentialRow& credential, bool showRpId) {
    auto* row = new QWidget(rowsHost_);
    row->setObjectName(QStringLiteral("credentialRow"));
    // The id on the row lets restoreFocus find the same credential after a rebuild.
    row->setProperty(kCredentialIdProperty, credential.credentialIdHex);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary, row);
    title->setObjectName(QStringLiteral("displayText"));
    title->setText(credential.displayText());
    // Long names give way to the row's buttons: shortened, whole in their tooltips.
    title->setElideMode(Qt::ElideRight);
    texts->addWidget(title);
    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    if (credential.userName && !credential.userName->isEmpty()) {
        auto* user = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, row);
        user->setObjectName(QStringLiteral("userName"));
        user->setText(*credential.userName);
        user->setElideMode(Qt::ElideRight, kKeptNameWidth);
        second->addWidget(user);
    }
    if (showRpId) {
        auto* rp = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Tertiary, row);
        rp->setObjectName(QStringLiteral("rpId"));
        rp->setText(credential.rpId);
        // A site keeps both ends of its name in view.
        rp->setElideMode(Qt::ElideMiddle, kKeptNameWidth);
        second->addWidget(rp);
    }
    second->addStretch(1);
    texts->addLayout(second);
    layout->addLayout(texts, 1);

    auto* rename = new QPushButton(text("Credentials.Rename"), row);
    rename->setObjectName(QStringLiteral("rename"));
    // The button does not turn into the default button when it takes the focus.
    rename->setAutoDefault(false);
    auto* remove = new DestructiveButton(row);
    remove->setObjectName(QStringLiteral("delete"));
    remove->setText(text("Credentials.Delete"));
    layout->addWidget(rename);
    layout->addWidget(remove);
    // Each lambda holds its own copy of the credential, so a click acts on the credential the row
    // was built for.
    connect(rename, &QPushButton::clicked, this, [this, credential] { beginRename(credential); });
    connect(remove, &QPushButton::clicked, this, [this, credential] { beginDelete(credential); });
    return row;
}

void CredentialsView::beginRename(const CredentialRow& credential) {
    // The sheet is made and connected once, then reused for every rename.
    if (!sheet_) {
        sheet_ = new RenameSheet(window());
        connect(sheet_, &RenameSheet::cancelPressed, this, &CredentialsView::closeRename);
        connect(sheet_, &RenameSheet::okPressed, this, [this] {
            // OK is ignored when nothing is being renamed or the sheet is gone.
            if (!renamingCredential_ || !sheet_) return;
            // This is a copy, because closeRename resets renamingCredential_ while the rename may
            // still be running.
            const CredentialRow renamed = *renamingCredential_;
            QPointer<CredentialsView> self(this);
            QPointer<RenameSheet> sheet(sheet_);
            // The sheet stays open, both buttons disabled, until the rename and the
            // reloads after it have returned; then it closes whatever the outcome.
            viewModel_.rename(renamed, sheet_->name(), [self, sheet] {
                // The callback closes the sheet only if this view still exists and still uses that
                // same sheet.
                if (self && sheet && self->sheet_ == sheet) self->closeRename();
            });
            // The sheet takes the view model's busy state as soon as the rename has started.
            syncSheet();
        });
    }
    // The credential is set before retranslateSheet, which builds the subject lines from it.
    renamingCredential_ = credential;
    retranslateSheet();
    // The field opens with the display name itself (not the title shown in the row).
    sheet_->setName(credential.displayName.value_or(QString()));
    syncSheet();
    sheet_->open();
    sheet_->field()->setFocus();
    // Focus and full selection let typing replace the current name at once.
    sheet_->field()->selectAll();
}

void CredentialsView::closeRename() {
    renamingCredential_.reset();
    if (sheet_) sheet_->hide();
}

void CredentialsView::syncSheet() {
    if (sheet_) sheet_->setWorking(viewModel_.isBusy() || viewModel_.isLoadingRks());
}

void CredentialsView::beginDelete(const CredentialRow& credential) {
    // Any alert still open is closed first, so one deletion is pending at a time.
    closeDelete();
    deletingCredential_ = credential;
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("deleteAlert"));
    // The watcher is installed before the title is set, so the title set in retranslateDeleteAlert
    // already triggers a fit.
    AlertTitle::keepWhole(box);
    // Plain text keeps names that come from the key from being read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setIconPixmap(SymbolIcon::pixmap(Symbol::ExclamationTriangleFill, 40,
                                          ViewStyle::color(ViewStyle::Tone::Orange, nullptr),
                                          box->devicePixelRatioF()));
    QPushButton* cancel = box->addButton(QString(), QMessageBox::RejectRole);
    auto* destroy = new DestructiveButton(box);
    box->addButton(destroy, QMessageBox::DestructiveRole);
    destroy->setObjectName(QStringLiteral("confirmDelete"));
    cancel->setObjectName(QStringLiteral("cancelDelete"));
    // Return and Escape both cancel; deleting needs a click on the destructive button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, destroy](QAbstractButton* button) {
        // The deletion starts only from the destructive button and only while a credential is
        // recorded.
        if (button == destroy && deletingCredential_) viewModel_.deleteCredential(*deletingCredential_);
        // The alert closes at once; the deletion goes on in the view model.
        deletingCredential_.reset();
    });
    // finished also covers closes that come without a button click, such as closeDelete.
    connect(box, &QMessageBox::finished, this, [this] { deletingCredential_.reset(); });
    deleteAlert_ = box;
    // The texts are set after the buttons exist, since retranslateDeleteAlert finds the buttons by
    // their object names.
    retranslateDeleteAlert();
    box->open();
}

void CredentialsView::retranslateSheet() {
    if (!sheet_) return;
    sheet_->setTexts(text("Credentials.Rename"), text("Credentials.NewDisplayName"), text("Common.Cancel"),
                     text("Common.OK"));
    sheet_->setEmptyNameHint(text("Credentials.EmptyNameRemovesDisplayName"));
    // The subject lines are refreshed only while a rename is in progress.
    if (renamingCredential_) sheet_->setSubject(subjectLines(*renamingCredential_));
}

QStringList CredentialsView::subjectLines(const CredentialRow& credential) const {
    // The name the row shows, and the user name when it is another one.
    QStringList lines{text("Credentials.PasskeyLine").arg(credential.displayText())};
    if (credential.userName && !credential.userName->isEmpty() &&
        *credential.userName != credential.displayText())
        lines.append(text("Credentials.UserNameLine").arg(*credential.userName));
    // The relying party as the picker shows it.
    QString site = credential.rpId;
    for (const RelyingParty& party : viewModel_.relyingParties())
        if (party.id == credential.rpId) site = party.display;
    lines.append(text("Credentials.SiteLine").arg(site));
    return lines;
}

void CredentialsView::retranslateDeleteAlert() {
    if (!deleteAlert_) return;
    deleteAlert_->setWindowTitle(text("Credentials.DeleteConfirmTitle"));
    deleteAlert_->setText(text("Credentials.DeleteConfirmTitle"));
    QString subject;
    int widest = 0;
    if (deletingCredential_) {
        // A line each, whole where it fits the alert's width, else shortened in the middle: the
        // alert wraps at spaces only, and would cut a line in two.
        const QFontMetrics metrics(deleteAlert_->font());
        for (const QString& line : subjectLines(*deletingCredential_)) {
            // A line wider than kAlertLineWidth is shortened in its middle. The label's minimum
            // width becomes one pixel more than the widest line as shown.
            const QString shown = metrics.elidedText(line, Qt::ElideMiddle, kAlertLineWidth);
            widest = std::max(widest, metrics.horizontalAdvance(shown) + 1);
            subject += shown + QLatin1Char('\n');
        }
        // The blank line separates the subject lines from the message below them.
        subject += QLatin1Char('\n');
    }
    deleteAlert_->setInformativeText(subject + text("Credentials.DeleteConfirmMessage"));
    // The alert takes the width of its longest word otherwise, and would wrap these lines.
    if (auto* informative = deleteAlert_->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setMinimumWidth(widest);
        // As in AlertTitle, setting the text again makes a shown box size itself anew.
        if (deleteAlert_->isVisible()) deleteAlert_->setText(deleteAlert_->text());  // sized again
    }
    if (auto* cancel = deleteAlert_->findChild<QPushButton*>(QStringLiteral("cancelDelete")))
        cancel->setText(text("Common.Cancel"));
    if (auto* destroy = deleteAlert_->findChild<QPushButton*>(QStringLiteral("confirmDelete")))
        destroy->setText(text("Common.Delete"));
}

void CredentialsView::closeDelete() {
    deletingCredential_.reset();
    // Closing the alert also emits finished and, through WA_DeleteOnClose, deletes it.
    if (deleteAlert_) deleteAlert_->close();
}

void CredentialsView::retranslate() {
    gateTitle_->setText(text("Tab.Credentials"));
    pinField_->setTitle(text("Credentials.PinPrompt"));
    pinField_->setPlaceholder(text("Pin.EnterPlaceholder"));
    noPin_->setText(text("Credentials.NoPin"));
    unsupported_->setText(text("Credentials.Unsupported"));
    load_->setText(text("Credentials.Load"));
    pinPage_->setText(text("Credentials.SetPin"));
    picker_->setAccessibleName(text("Credentials.SelectRp"));
    noRelyingParties_->setText(text("Credentials.NoRelyingParties"));
    noCredentials_->setText(text("Credentials.NoCredentials"));
    // The open sheet and alert are reworded too. Then sync and syncCredentials rebuild the texts
    // composed from templates: the counts, the picker's first item and the row buttons.
    retranslateSheet();
    retranslateDeleteAlert();
    sync();
    syncCredentials();
}
