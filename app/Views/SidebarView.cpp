/*
 * Shows the connected keys in a list, with a refresh button and a placeholder, and keeps the
 * list's selection and the view model's selected device path in step both ways. The view model's
 * signals drive rebuildRows, syncSelectionFromModel and syncState. User clicks flow back through
 * userSelectionChanged, and syncing_ stops the echo while the code itself changes the selection. A
 * non-spontaneous show sets listingPending_; the next paint queues startListing, which calls
 * refresh and, in refresh's callback, starts watching if the sidebar is still visible. A
 * non-spontaneous hide clears the pending state and stops watching.
 */
#include "Views/SidebarView.h"

#include "Localization/LocalizationManager.h"
#include "ViewModels/DeviceListViewModel.h"
#include "Views/DeviceRowDelegate.h"
#include "Views/SymbolIcon.h"
#include "Views/SymbolView.h"
#include "Views/ViewText.h"
#include "Widgets/ToneLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// Both references are stored, so the view model and localization manager must outlive the sidebar.
// The constructor builds the header, then a stack with the placeholder page first and the list
// page second. It wires the signals and fills rows and texts once, so the first state does not
// wait for a signal.
SidebarView::SidebarView(DeviceListViewModel& viewModel, LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), localization_(localization) {
    setObjectName(QStringLiteral("sidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 10, 4);
    title_ = new ToneLabel(ViewStyle::TextStyle::Headline, ViewStyle::Tone::Secondary, this);
    title_->setObjectName(QStringLiteral("sidebarTitle"));
    header->addWidget(title_);
    header->addStretch(1);
    refresh_ = new QToolButton(this);
    refresh_->setObjectName(QStringLiteral("refreshButton"));
    refresh_->setAutoRaise(true);
    refresh_->setIconSize(QSize(16, 16));
    refresh_->setIcon(SymbolIcon::themed(Symbol::ArrowClockwise));
    header->addWidget(refresh_);
    layout->addLayout(header);

    // Two pages only: syncState switches between placeholder_ and the list's wrapper widget.
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);

    placeholder_ = new QWidget(stack_);
    auto* empty = new QVBoxLayout(placeholder_);
    empty->setSpacing(8);
    empty->addStretch(1);
    auto* symbol = new SymbolView(Symbol::KeySlash, 28, ViewStyle::Tone::Secondary, placeholder_);
    empty->addWidget(symbol, 0, Qt::AlignHCenter);
    emptyText_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, placeholder_);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    emptyText_->setAlignment(Qt::AlignHCenter);
    emptyText_->setWordWrap(true);
    emptyText_->setContentsMargins(16, 0, 16, 0);
    empty->addWidget(emptyText_);
    empty->addStretch(1);
    stack_->addWidget(placeholder_);

    // The list starts 8 points below the header (a list view ignores its own margins).
    auto* listArea = new QWidget(stack_);
    auto* listColumn = new QVBoxLayout(listArea);
    listColumn->setContentsMargins(0, 8, 0, 0);
    listColumn->setSpacing(0);
    list_ = new QListWidget(listArea);
    listColumn->addWidget(list_);
    list_->setObjectName(QStringLiteral("deviceList"));
    list_->setFrameShape(QFrame::NoFrame);
    // The delegate is parented to list_ and goes with it; rebuildRows stores each row's data under
    // this delegate's role keys.
    list_->setItemDelegate(new DeviceRowDelegate(list_));
    // With single selection, userSelectionChanged sees at most one item, so items.first() is the
    // whole selection.
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setMouseTracking(true);
    // Both auto-fills are off so the tinted background from paintEvent shows through the list.
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    stack_->addWidget(listArea);

    // Refresh here passes no callback, so unlike startListing it never starts watching.
    connect(refresh_, &QToolButton::clicked, this, [this] { viewModel_.refresh(); });
    connect(list_, &QListWidget::itemSelectionChanged, this, &SidebarView::userSelectionChanged);
    connect(&viewModel_, &DeviceListViewModel::devicesChanged, this, &SidebarView::rebuildRows);
    connect(&viewModel_, &DeviceListViewModel::selectedDeviceIDChanged, this,
            &SidebarView::syncSelectionFromModel);
    // All three state flags funnel into syncState, which recomputes the page, the list's enabled
    // state and the button from scratch each time.
    connect(&viewModel_, &DeviceListViewModel::isBusyChanged, this, &SidebarView::syncState);
    connect(&viewModel_, &DeviceListViewModel::isSelectionLockedChanged, this, &SidebarView::syncState);
    connect(&viewModel_, &DeviceListViewModel::areListingsHeldChanged, this, &SidebarView::syncState);
    connect(&localization_, &LocalizationManager::languageChanged, this, &SidebarView::retranslate);

    // rebuildRows also runs the selection and state syncs, so the initial page is chosen here.
    rebuildRows();
    retranslate();
}

SidebarView::~SidebarView() = default;

void SidebarView::paintEvent(QPaintEvent*) {
    // Each paint while pending queues another call. Any extra queued calls do nothing, because
    // startListing returns once listingPending_ is false.
    if (listingPending_) {
        // The listing loads the key library; it starts once this frame is on screen.
        QMetaObject::invokeMethod(this, &SidebarView::startListing, Qt::QueuedConnection);
    }
    // A slightly tinted column with a hairline towards the detail column.
    QPainter p(this);
    p.fillRect(rect(), ViewStyle::sidebarBackground(nullptr));
    // The hairline is the rightmost pixel column: at width 240 it fills x = 239.
    p.fillRect(QRect(width() - 1, 0, 1, height()), ViewStyle::separator(nullptr));
}

bool SidebarView::isShowingPlaceholder() const {
    return stack_->currentWidget() == placeholder_;
}

void SidebarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Window-system shows, such as restoring a minimised window, do not start a new listing; only
    // Qt-level shows do.
    if (event->spontaneous()) return;
    // First the frame, then the listing, then polling. Until the listing starts the
    // sidebar shows the (empty) list rather than "no keys".
    setListingPending(true);
    // The repaint is what queues startListing, so the listing waits for a drawn frame.
    update();
}

void SidebarView::setListingPending(bool pending) {
    // Unchanged values return early, so syncState and listingPendingChanged run only on real
    // transitions.
    if (listingPending_ == pending) return;
    listingPending_ = pending;
    syncState();
    Q_EMIT listingPendingChanged();
}

void SidebarView::startListing() {
    // A hide in between or an earlier queued call has already cleared the flag.
    if (!listingPending_) return;
    // A sidebar hidden again before the listing ends does not start polling.
    QPointer<SidebarView> self(this);
    viewModel_.refresh([self] {
        if (self && self->isVisible()) self->viewModel_.startWatching();
    });
    // The flag is cleared only after refresh has been called, and syncState then applies the
    // model's busy state.
    setListingPending(false);
}

void SidebarView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // Clearing the flag also makes any startListing still queued do nothing.
    setListingPending(false);
    viewModel_.stopWatching();
}

void SidebarView::rebuildRows() {
    // Clearing a list that has a selection can emit itemSelectionChanged. Without syncing_, that
    // would push nullopt into the model and lose the selection.
    syncing_ = true;
    list_->clear();
    for (const DeviceRow& device : viewModel_.devices()) {
        auto* item = new QListWidgetItem(list_);
        item->setText(ViewText::deviceName(device));
        // The path is the row's identity; it is compared with selectedDeviceID when reselecting
        // and written back on user selection.
        item->setData(DeviceRowDelegate::PathRole, device.path);
        item->setData(DeviceRowDelegate::IsFido2Role, device.isFido2);
        item->setData(DeviceRowDelegate::IsOwnProductRole, device.isVeyraKeyProduct());
    }
    syncing_ = false;
    // The selection is reapplied by path, so it survives a rebuild if that device is still listed.
    syncSelectionFromModel();
    syncState();
}

void SidebarView::syncSelectionFromModel() {
    syncing_ = true;
    const auto& selected = viewModel_.selectedDeviceID();
    QListWidgetItem* match = nullptr;
    // A linear search by path; if two rows share a path, the first wins.
    if (selected) {
        for (int i = 0; i < list_->count(); ++i) {
            if (list_->item(i)->data(DeviceRowDelegate::PathRole).toString() == *selected) {
                match = list_->item(i);
                break;
            }
        }
    }
    if (match) {
        list_->setCurrentItem(match);
        match->setSelected(true);
    } else {
        // Reached when nothing is selected in the model or the selected path is no longer listed.
        // Both the selection and the current item are cleared, and the model is not told because
        // syncing_ is set.
        list_->clearSelection();
        list_->setCurrentItem(nullptr);
    }
    syncing_ = false;
}

void SidebarView::userSelectionChanged() {
    // Ignores selection changes made by rebuildRows and syncSelectionFromModel.
    if (syncing_) return;
    const QList<QListWidgetItem*> items = list_->selectedItems();
    if (items.isEmpty()) {
        // A user deselection clears the model's selection too.
        viewModel_.setSelectedDeviceID(std::nullopt);
    } else {
        viewModel_.setSelectedDeviceID(items.first()->data(DeviceRowDelegate::PathRole).toString());
    }
}

void SidebarView::syncState() {
    const bool locked = viewModel_.isSelectionLocked();
    // A pending listing counts as busy.
    const bool busy = viewModel_.isBusy() || listingPending_;
    // The placeholder needs both no devices and no busy state. For example, zero devices while
    // pending shows the empty list, not the no-keys text.
    const bool showPlaceholder = viewModel_.devices().isEmpty() && !busy;
    stack_->setCurrentWidget(showPlaceholder ? placeholder_ : list_->parentWidget());
    // A locked selection disables the whole list, so the user cannot pick another key.
    list_->setEnabled(!locked);
    // A guided reset holds listings from the unplug until its reset has answered.
    refresh_->setEnabled(!busy && !locked && !viewModel_.areListingsHeld());
}

void SidebarView::retranslate() {
    // Runs at construction and on every languageChanged, so every visible string is re-read from
    // the current language.
    title_->setText(localization_.localized(QStringLiteral("Sidebar.Devices")));
    ViewText::setSpacedText(emptyText_, localization_.localized(QStringLiteral("Sidebar.Empty")), 2);
    const QString refresh = localization_.localized(QStringLiteral("Sidebar.Refresh"));
    refresh_->setToolTip(refresh);
    // One localized string serves as the refresh button's tooltip, accessible name and text.
    refresh_->setAccessibleName(refresh);
    refresh_->setText(refresh);
}
