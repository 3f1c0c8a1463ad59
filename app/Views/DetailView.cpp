#include "Views/DetailView.h"

#include "Localization/LocalizationManager.h"
#include "ViewModels/CredentialsViewModel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "Views/CredentialsView.h"
#include "Views/DeviceInfoView.h"
#include "Views/Divider.h"
#include "Views/KeyCheckView.h"
#include "Views/PinManagementView.h"
#include "Views/ResetView.h"
#include "Views/SegmentedControl.h"
#include "Views/SymbolView.h"
#include "Views/TouchGateView.h"
#include "Views/ViewText.h"
#include "Widgets/ToneLabel.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
constexpr DetailView::Tab kTabs[] = {DetailView::Tab::deviceInfo, DetailView::Tab::pin,
                                     DetailView::Tab::credentials, DetailView::Tab::reset};
}

DetailView::DetailView(DeviceUnlockViewModel& unlock, DeviceListViewModel& deviceList,
                       LocalizationManager& localization, ICoreBridge* bridge, Scheduler* scheduler,
                       QWidget* parent)
    : QWidget(parent),
      unlock_(unlock),
      deviceList_(deviceList),
      localization_(localization),
      pinViewModel_(std::make_unique<PinManagementViewModel>(bridge)),
      credentialsViewModel_(std::make_unique<CredentialsViewModel>(bridge)),
      resetViewModel_(std::make_unique<ResetViewModel>(bridge, scheduler)),
      scheduler_(scheduler) {
    setObjectName(QStringLiteral("detailView"));
    credentialsViewModel_->setPinState(pinViewModel_.get());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);

    placeholder_ = new QWidget(stack_);
    placeholder_->setObjectName(QStringLiteral("noSelection"));
    auto* empty = new QVBoxLayout(placeholder_);
    empty->setSpacing(8);
    empty->addStretch(1);
    placeholderSymbol_ = new SymbolView(Symbol::SidebarLeft, 28, ViewStyle::Tone::Secondary, placeholder_);
    empty->addWidget(placeholderSymbol_, 0, Qt::AlignHCenter);
    placeholderText_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary, placeholder_);
    placeholderText_->setObjectName(QStringLiteral("placeholderText"));
    placeholderText_->setAlignment(Qt::AlignHCenter);
    placeholderText_->setWordWrap(true);
    placeholderText_->setContentsMargins(24, 0, 24, 0);
    empty->addWidget(placeholderText_);
    empty->addStretch(1);
    stack_->addWidget(placeholder_);

    connect(&unlock_, &DeviceUnlockViewModel::unlockedPathsChanged, this, &DetailView::redraw);
    connect(&unlock_, &DeviceUnlockViewModel::isVerifyingChanged, this, &DetailView::redraw);
    connect(pinViewModel_.get(), &PinManagementViewModel::isBusyChanged, this, &DetailView::redraw);
    connect(credentialsViewModel_.get(), &CredentialsViewModel::isBusyChanged, this, &DetailView::redraw);
    connect(credentialsViewModel_.get(), &CredentialsViewModel::isLoadingRksChanged, this,
            &DetailView::redraw);
    connect(resetViewModel_.get(), &ResetViewModel::stepChanged, this, &DetailView::engagementChanged);
    connect(resetViewModel_.get(), &ResetViewModel::isEngagedChanged, this, &DetailView::engagementChanged);
    connect(&deviceList_, &DeviceListViewModel::devicesChanged, this, &DetailView::redraw);
    connect(&deviceList_, &DeviceListViewModel::keyChecksChanged, this, &DetailView::redraw);
    connect(&deviceList_, &DeviceListViewModel::isBusyChanged, this, &DetailView::redraw);
    connect(&localization_, &LocalizationManager::languageChanged, this, &DetailView::retranslate);

    retranslate();
    redraw();
}

DetailView::~DetailView() {
    // The pages observe the view models; they go first, and nothing of the view models
    // reaches this pane any more while they are torn down.
    for (QObject* source :
         {static_cast<QObject*>(pinViewModel_.get()), static_cast<QObject*>(credentialsViewModel_.get()),
          static_cast<QObject*>(resetViewModel_.get()), static_cast<QObject*>(&unlock_),
          static_cast<QObject*>(&deviceList_), static_cast<QObject*>(&localization_)})
        QObject::disconnect(source, nullptr, this, nullptr);
    delete stack_;
    stack_ = nullptr;
}

namespace {

bool takesTabFocus(const QWidget* widget) {
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// A widget built after its window joins the window's focus chain at the end. Puts the
// Tab stops of `block` (a part of `pane` built late) right after the last Tab stop of
// `after`, or, where that has none, after the last Tab stop before the pane: where they
// stand when built together with the window.
void keepTabOrder(QWidget* pane, QWidget* after, QWidget* block) {
    QWidget* anchor = nullptr;
    QWidget* window = pane->window();
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
        if (takesTabFocus(w) && after->isAncestorOf(w)) anchor = w;
    for (QWidget* w = pane->previousInFocusChain(); !anchor && w != pane; w = w->previousInFocusChain())
        if (takesTabFocus(w) && !pane->isAncestorOf(w)) anchor = w;
    if (!anchor) return;
    QList<QWidget*> stops;
    for (QWidget* w = block; w == block || block->isAncestorOf(w); w = w->nextInFocusChain())
        if (takesTabFocus(w)) stops.append(w);
    for (QWidget* stop : stops) {
        QWidget::setTabOrder(anchor, stop);
        anchor = stop;
    }
}

}  // namespace

void DetailView::buildGate() {
    if (gate_) return;
    gate_ = new TouchGateView(unlock_, localization_, stack_);
    stack_->addWidget(gate_);
    keepTabOrder(this, placeholder_, gate_);
}

void DetailView::buildCheck() {
    if (check_) return;
    check_ = new KeyCheckView(localization_, stack_);
    stack_->addWidget(check_);
    keepTabOrder(this, gate_ ? static_cast<QWidget*>(gate_) : placeholder_, check_);
    connect(check_, &KeyCheckView::retryRequested, &deviceList_, &DeviceListViewModel::requestProbe);
}

void DetailView::buildTabs() {
    if (tabs_) return;
    tabs_ = new QWidget(stack_);
    tabs_->setObjectName(QStringLiteral("tabs"));
    auto* tabsLayout = new QVBoxLayout(tabs_);
    tabsLayout->setContentsMargins(0, 0, 0, 0);
    tabsLayout->setSpacing(0);
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(12, 12, 12, 12);
    picker_ = new SegmentedControl(tabs_);
    picker_->setObjectName(QStringLiteral("tabPicker"));
    pickerRow->addStretch(1);
    pickerRow->addWidget(picker_);
    pickerRow->addStretch(1);
    tabsLayout->addLayout(pickerRow);
    tabsLayout->addWidget(new Divider(tabs_));
    pages_ = new QStackedWidget(tabs_);
    info_ = new DeviceInfoView(localization_, pages_);
    pinView_ = new PinManagementView(*pinViewModel_, localization_, pages_);
    credentialsView_ = new CredentialsView(*credentialsViewModel_, localization_, pages_);
    resetView_ = new ResetView(*resetViewModel_, localization_, pages_);
    for (QWidget* page : {static_cast<QWidget*>(info_), static_cast<QWidget*>(pinView_),
                          static_cast<QWidget*>(credentialsView_), static_cast<QWidget*>(resetView_)})
        pages_->addWidget(page);
    tabsLayout->addWidget(pages_, 1);
    stack_->addWidget(tabs_);
    keepTabOrder(this, gate_ ? static_cast<QWidget*>(gate_) : placeholder_, tabs_);

    connect(picker_, &SegmentedControl::activated, this, [this](int index) { setSelectedTab(kTabs[index]); });

    // After a PIN was set or changed: the credentials tab starts over, then the list is
    // refreshed so the key's new PIN state shows.
    connect(pinView_, &PinManagementView::deviceStateChanged, this, [this] {
        if (const auto shown = effectiveDevice()) credentialsViewModel_->load(*shown);
        Q_EMIT deviceStateChanged();
    });
    // A key without a PIN shows no passkeys: its passkeys page leads to the PIN page.
    connect(credentialsView_, &CredentialsView::pinPageRequested, this, [this] {
        setSelectedTab(Tab::pin);
        pinView_->focusForm();
    });
    // A blocked PIN comes back only with a factory reset: both PIN pages lead to it.
    connect(pinView_, &PinManagementView::resetPageRequested, this, &DetailView::openResetPage);
    connect(credentialsView_, &CredentialsView::resetPageRequested, this, &DetailView::openResetPage);
    connect(resetView_, &ResetView::resetSuccessConfirmed, this, [this] {
        unlockAndSelectActivePath();
        resetViewModel_->done();
        // The pages start over for the key the reset left, as for a newly selected key.
        retarget();
        Q_EMIT deviceStateChanged();
        setSelectedTab(Tab::deviceInfo);
    });
    connect(resetView_, &ResetView::guidedCancelled, this, [this] {
        unlockAndSelectActivePath();
        resetViewModel_->cancelGuided();
    });
    connect(resetView_, &ResetView::tryAgainRequested, this, [this] {
        unlockAndSelectActivePath();
        resetViewModel_->tryAgain();
    });
    retranslateTabs();
    picker_->setEnabled(!resetViewModel_->isEngaged());
    pages_->setCurrentIndex(static_cast<int>(selectedTab_));
}

void DetailView::openResetPage() {
    // The focus goes with the page (the button that asked is hidden with its page), onto the
    // tab picker rather than the reset's own button.
    setSelectedTab(Tab::reset);
    picker_->setFocus(Qt::OtherFocusReason);
}

SegmentedControl* DetailView::tabPicker() {
    buildTabs();
    return picker_;
}

TouchGateView* DetailView::touchGate() {
    buildGate();
    return gate_;
}

KeyCheckView* DetailView::keyCheck() {
    buildCheck();
    return check_;
}

DeviceInfoView* DetailView::deviceInfoView() {
    buildTabs();
    return info_;
}

PinManagementView* DetailView::pinView() {
    buildTabs();
    return pinView_;
}

CredentialsView* DetailView::credentialsView() {
    buildTabs();
    return credentialsView_;
}

ResetView* DetailView::resetView() {
    buildTabs();
    return resetView_;
}

QString DetailView::tabTitleKey(Tab tab) {
    switch (tab) {
        case Tab::deviceInfo:
            return QStringLiteral("Tab.DeviceInfo");
        case Tab::pin:
            return QStringLiteral("Tab.Pin");
        case Tab::credentials:
            return QStringLiteral("Tab.Credentials");
        case Tab::reset:
            return QStringLiteral("Tab.Reset");
    }
    return {};
}

void DetailView::setDevice(const std::optional<DeviceRow>& device) {
    device_ = device;
    const auto flag = [](bool value) { return value ? QStringLiteral("#true") : QStringLiteral("#false"); };
    const QString key = (device ? device->path : QString()) + flag(device && device->hasPin) +
                        flag(device && device->isUnchecked());
    const bool keyChanged = !retargetKey_ || *retargetKey_ != key;
    retargetKey_ = key;
    if (keyChanged && isVisible()) retarget();
    redraw();
}

void DetailView::setSelectedTab(Tab tab) {
    selectedTab_ = tab;
    if (!tabs_) return;
    picker_->setCurrentIndex(static_cast<int>(tab));
    pages_->setCurrentIndex(static_cast<int>(tab));
}

bool DetailView::isAnyOperationInFlight() const {
    return unlock_.isVerifying() || pinViewModel_->isBusy() || credentialsViewModel_->isBusy() ||
           credentialsViewModel_->isLoadingRks() || resetViewModel_->isEngaged();
}

std::optional<DeviceRow> DetailView::effectiveDevice() const {
    if (device_) return device_;
    // A guided reset keeps its page while the key is away: unplugged and plugged in again, or
    // pulled out during the reset, whose failure stays on screen until the key is back.
    if (resetViewModel_->isEngaged() || (isAnyOperationInFlight() && !deviceList_.devices().isEmpty()))
        return lastKnownDevice_;
    return std::nullopt;
}

DetailView::Content DetailView::content() const {
    const auto shown = effectiveDevice();
    if (!shown) return Content::placeholder;
    const bool engaged = resetViewModel_->isEngaged();
    if (!engaged && !unlock_.unlockedPaths().contains(shown->path)) return Content::touchGate;
    // Default capabilities are no one's: the pages wait for a listing that reads the key. A
    // reset under way keeps its page (the key under reset is opened by nothing but the reset).
    if (!engaged && shown->isUnchecked()) return Content::checking;
    return Content::tabs;
}

void DetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    unlock_.configure(&deviceList_);
    pinViewModel_->configure(&deviceList_);
    credentialsViewModel_->configure(&deviceList_);
    resetViewModel_->configure(&deviceList_);
    retarget();
    redraw();
}

QPushButton* DetailView::defaultActionButton() const {
    if (!stack_ || !tabs_ || stack_->currentWidget() != tabs_) return nullptr;
    switch (selectedTab_) {
        case Tab::deviceInfo:
            return nullptr;
        case Tab::pin:
            return pinView_->defaultActionButton();
        case Tab::credentials:
            return credentialsView_->defaultActionButton();
        case Tab::reset:
            return resetView_->defaultActionButton();
    }
    return nullptr;
}

QWidget* DetailView::shownPage() const {
    if (!stack_ || !tabs_ || stack_->currentWidget() != tabs_) return nullptr;
    return pages_->currentWidget();
}

void DetailView::retarget() {
    if (!device_) return;
    const DeviceRow device = *device_;
    if (!lastKnownDevice_ || lastKnownDevice_->vendorId != device.vendorId ||
        lastKnownDevice_->productId != device.productId)
        setSelectedTab(Tab::deviceInfo);
    lastKnownDevice_ = device;
    if (device.isUnchecked()) {
        // Nothing is sent to a key that nothing read describes (it may not answer, or be a
        // Kestu key): its pages start once a listing has read it, which re-targets them.
        pinLoadOwed_ = false;
        pinViewModel_->forgetDevice();
        credentialsViewModel_->forgetDevice();
    } else {
        // The key under reset is sent nothing but the reset (a query of its PIN attempts would
        // take from the few seconds it accepts a reset): the PIN page follows once it is done.
        pinLoadOwed_ = isResetUnderWay();
        if (!pinLoadOwed_) pinViewModel_->load(device);
        credentialsViewModel_->load(device);
    }
    // The reset page decides what a key shown means to it (the key under reset, or another).
    resetViewModel_->showKey(device);
}

void DetailView::redraw() {
    if (!stack_) return;
    const auto shown = effectiveDevice();
    const Content face = content();
    if (face != Content::checking) readingAskedFor_.reset();
    switch (face) {
        case Content::placeholder:
            noteRemovedKey();
            syncPlaceholder();
            stack_->setCurrentWidget(placeholder_);
            break;
        case Content::touchGate:
            removedDevice_.reset();
            buildGate();
            gate_->setDevice(*shown);
            stack_->setCurrentWidget(gate_);
            break;
        case Content::checking:
            removedDevice_.reset();
            showCheck(*shown);
            break;
        case Content::tabs:
            removedDevice_.reset();
            buildTabs();
            info_->setDevice(*shown);
            pinView_->setDevice(*shown);
            credentialsView_->setDevice(*shown);
            resetView_->setDevice(*shown);
            picker_->setEnabled(!resetViewModel_->isEngaged());
            pages_->setCurrentIndex(static_cast<int>(selectedTab_));
            stack_->setCurrentWidget(tabs_);
            break;
    }
}

void DetailView::showCheck(const DeviceRow& device) {
    // Shown (on selection, or once the touch gate let it through): the key is read at once
    // rather than at the list's next try.
    if (readingAskedFor_ != device.path) {
        readingAskedFor_ = device.path;
        deviceList_.requestProbe();
    }
    buildCheck();
    const bool silent = deviceList_.keyCheck(device.path) == DeviceListViewModel::KeyCheck::notAnswering &&
                        !deviceList_.isBusy();
    check_->setDevice(device, silent);
    stack_->setCurrentWidget(check_);
}

void DetailView::engagementChanged() {
    const bool engaged = resetViewModel_->isEngaged();
    if (picker_) picker_->setEnabled(!engaged);
    loadOwedPinPage();
    redraw();
}

bool DetailView::isResetUnderWay() const {
    const auto step = resetViewModel_->step();
    return step == ResetViewModel::Step::guided || step == ResetViewModel::Step::working;
}

void DetailView::loadOwedPinPage() {
    if (!pinLoadOwed_ || isResetUnderWay()) return;
    pinLoadOwed_ = false;
    if (lastKnownDevice_ && !lastKnownDevice_->isUnchecked()) pinViewModel_->load(*lastKnownDevice_);
}

void DetailView::unlockAndSelectActivePath() {
    const auto path = resetViewModel_->activePath();
    // Pulled out since the reset: the list follows it like any key pulled out (and selects
    // it again, behind the touch gate, once it is back and the selection is free).
    if (!path || !DeviceRow::findByPath(deviceList_.devices(), *path)) return;
    unlock_.insertUnlockedPath(*path);
    deviceList_.setSelectedDeviceID(*path);
}

void DetailView::noteRemovedKey() {
    // Nothing selected because the shown key left the list (not because the user cleared the
    // selection): it was pulled out, and the list follows it. What was typed for it goes with
    // it. A Kestu key dropped from the list after its refusal was not pulled out.
    const std::optional<DeviceRow> departed = device_ ? std::nullopt : deviceList_.departedSelection();
    if (!departed || unlock_.wasRefused(departed->path)) {
        removedDevice_.reset();
        return;
    }
    if (removedDevice_ && removedDevice_->path == departed->path) return;
    removedDevice_ = departed;
    pinViewModel_->forgetDevice();
    credentialsViewModel_->forgetDevice();
}

void DetailView::syncPlaceholder() {
    if (removedDevice_) {
        placeholderSymbol_->setSymbol(Symbol::KeySlash);
        placeholderText_->setText(localization_.localized(QStringLiteral("Detail.KeyRemoved"))
                                      .arg(ViewText::deviceName(*removedDevice_)));
    } else {
        placeholderSymbol_->setSymbol(Symbol::SidebarLeft);
        placeholderText_->setText(localization_.localized(QStringLiteral("Detail.NoSelection")));
    }
}

void DetailView::retranslate() {
    syncPlaceholder();
    if (tabs_) retranslateTabs();
}

void DetailView::retranslateTabs() {
    QStringList titles;
    for (Tab tab : kTabs) titles << localization_.localized(tabTitleKey(tab));
    picker_->setSegments(titles);
    picker_->setCurrentIndex(static_cast<int>(selectedTab_));
}
