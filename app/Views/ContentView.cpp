/*
 * Builds the window's content and owns the device list and unlock view models, which it hands by
 * reference to the sidebar and the detail view. A change of device state reported by the detail
 * view makes the list refresh. Changes to the list or the selection push the device count, the
 * scanning state and the selected device into the status bar and the detail view. Busy changes
 * from the list or from the sidebar's pending listing update the scanning indicator.
 */
#include "Views/ContentView.h"

#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "Views/DetailView.h"
#include "Views/SidebarView.h"
#include "Views/StatusBarView.h"
#include "Widgets/ReturnKeyHandler.h"

#include <QSplitter>
#include <QVBoxLayout>

ContentView::ContentView(LocalizationManager& localization, ICoreBridge* bridge, Scheduler* scheduler,
                         QWidget* parent)
    : QWidget(parent),
      localization_(localization),
      deviceList_(std::make_unique<DeviceListViewModel>(bridge, scheduler)),
      unlock_(std::make_unique<DeviceUnlockViewModel>(bridge)) {
    setObjectName(QStringLiteral("contentView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    // The sidebar cannot be dragged down to nothing; its minimum and maximum widths bound the
    // handle.
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    layout->addWidget(splitter_);

    sidebar_ = new SidebarView(*deviceList_, localization_, splitter_);
    sidebar_->setMinimumWidth(kSidebarMinWidth);
    sidebar_->setMaximumWidth(kSidebarMaxWidth);
    splitter_->addWidget(sidebar_);

    auto* detailColumn = new QWidget(splitter_);
    detailColumn->setObjectName(QStringLiteral("detailColumn"));
    detailColumn->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(detailColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    detail_ = new DetailView(*unlock_, *deviceList_, localization_, bridge, scheduler, detailColumn);
    column->addWidget(detail_, 1);
    statusBar_ = new StatusBarView(localization_, detailColumn);
    column->addWidget(statusBar_);
    splitter_->addWidget(detailColumn);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // 900 is the detail column's starting share. The stretch factors give any later window resize
    // to the detail column only.
    splitter_->setSizes({kSidebarIdealWidth, 900});

    // Return everywhere in the window: the form's rule in a PIN field, the focused button, else
    // within the shown page its default action.
    ReturnKeyHandler::install(
        this, [this] { return detail_->defaultActionButton(); }, [this] { return detail_->shownPage(); });

    connect(detail_, &DetailView::deviceStateChanged, this, [this] { deviceList_->refresh(); });
    connect(deviceList_.get(), &DeviceListViewModel::devicesChanged, this,
            &ContentView::selectionOrListChanged);
    connect(deviceList_.get(), &DeviceListViewModel::selectedDeviceIDChanged, this,
            &ContentView::selectionOrListChanged);
    connect(deviceList_.get(), &DeviceListViewModel::isBusyChanged, this, &ContentView::syncScanning);
    connect(sidebar_, &SidebarView::listingPendingChanged, this, &ContentView::syncScanning);
    // Running it once here shows the count, the scanning state and the selection before any signal
    // arrives.
    selectionOrListChanged();
}

ContentView::~ContentView() {
    // The views observe the two view models; they go first.
    QObject::disconnect(deviceList_.get(), nullptr, this, nullptr);
    QObject::disconnect(sidebar_, nullptr, this, nullptr);
    // The splitter, with the sidebar and detail column inside it, is deleted in the destructor
    // body. This happens before the unique_ptr members destroy the view models the views observe.
    // The disconnects before it keep signals during teardown from reaching selectionOrListChanged
    // or syncScanning.
    delete splitter_;
}

void ContentView::selectionOrListChanged() {
    statusBar_->setDeviceCount(static_cast<int>(deviceList_->devices().size()));
    syncScanning();
    detail_->setDevice(deviceList_->selectedDevice());
}

void ContentView::syncScanning() {
    // For example, the status bar stays busy while the list is not busy but the sidebar still has
    // its listing pending.
    statusBar_->setBusy(deviceList_->isBusy() || sidebar_->isListingPending());
}
