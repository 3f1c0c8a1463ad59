#pragma once

#include "Models/DeviceRow.h"
#include "Services/Scheduler.h"

#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>

class CredentialsView;
class CredentialsViewModel;
class DeviceInfoView;
class DeviceListViewModel;
class DeviceUnlockViewModel;
class ICoreBridge;
class KeyCheckView;
class LocalizationManager;
class PinManagementView;
class PinManagementViewModel;
class QPushButton;
class QStackedWidget;
class ResetView;
class ResetViewModel;
class SegmentedControl;
class SymbolView;
class ToneLabel;
class TouchGateView;

// The detail column: a placeholder without a key to show, the touch gate while the key
// is locked, its four tabs once unlocked, or, while nothing read from the unlocked key
// describes it (the list has it unchecked), a pane that says it is being checked or does
// not answer, and nothing of what it supports. Owns the PIN, credentials and reset view
// models and re-targets them when the shown key's path or PIN flag changes (the reset view
// model decides what that means for a reset under way), and keeps showing the last key while
// a reset or another operation takes it out of the list.
class DetailView : public QWidget {
    Q_OBJECT
public:
    enum class Tab { deviceInfo, pin, credentials, reset };

    DetailView(DeviceUnlockViewModel& unlock, DeviceListViewModel& deviceList,
               LocalizationManager& localization, ICoreBridge* bridge = nullptr,
               Scheduler* scheduler = nullptr, QWidget* parent = nullptr);
    ~DetailView() override;

    // The selected key as the device list gives it (none: nothing selected or not listed).
    void setDevice(const std::optional<DeviceRow>& device);

    Tab selectedTab() const { return selectedTab_; }
    void setSelectedTab(Tab tab);
    const std::optional<DeviceRow>& lastKnownDevice() const { return lastKnownDevice_; }
    std::optional<DeviceRow> effectiveDevice() const;
    bool isAnyOperationInFlight() const;

    enum class Content { placeholder, touchGate, tabs, checking };
    Content content() const;

    PinManagementViewModel& pinViewModel() const { return *pinViewModel_; }
    CredentialsViewModel& credentialsViewModel() const { return *credentialsViewModel_; }
    ResetViewModel& resetViewModel() const { return *resetViewModel_; }

    // The touch gate and the tabs are built when first shown (or first asked for here).
    SegmentedControl* tabPicker();
    TouchGateView* touchGate();
    KeyCheckView* keyCheck();
    DeviceInfoView* deviceInfoView();
    PinManagementView* pinView();
    CredentialsView* credentialsView();
    ResetView* resetView();

    static QString tabTitleKey(Tab tab);

    // The shown page's default action (none without the tabs or on a page without one), which
    // Return presses where no control uses it.
    QPushButton* defaultActionButton() const;
    // The key page on screen (none without the tabs), from within which Return presses it.
    QWidget* shownPage() const;

Q_SIGNALS:
    // A key's state changed (PIN set, reset done): the window refreshes its device list.
    void deviceStateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void retarget();
    void redraw();
    void retranslate();
    void engagementChanged();
    void unlockAndSelectActivePath();
    bool isResetUnderWay() const;
    void loadOwedPinPage();
    void noteRemovedKey();
    void syncPlaceholder();
    void buildGate();
    void buildCheck();
    void showCheck(const DeviceRow& device);
    void buildTabs();
    void retranslateTabs();
    void openResetPage();

    DeviceUnlockViewModel& unlock_;
    DeviceListViewModel& deviceList_;
    LocalizationManager& localization_;
    std::unique_ptr<PinManagementViewModel> pinViewModel_;
    std::unique_ptr<CredentialsViewModel> credentialsViewModel_;
    std::unique_ptr<ResetViewModel> resetViewModel_;

    std::optional<DeviceRow> device_;
    std::optional<DeviceRow> lastKnownDevice_;
    // The shown key was pulled out: said so while the device list follows it (until another
    // key is chosen or it comes back, when the list selects it again).
    std::optional<DeviceRow> removedDevice_;
    // The PIN page was not re-targeted to the key under reset: it is once the reset is done.
    bool pinLoadOwed_ = false;
    Tab selectedTab_ = Tab::deviceInfo;
    std::optional<QString> retargetKey_;
    // The unchecked key whose reading the check pane asked for since it came on screen.
    std::optional<QString> readingAskedFor_;

    Scheduler* scheduler_;
    QStackedWidget* stack_;
    QWidget* placeholder_;
    SymbolView* placeholderSymbol_;
    ToneLabel* placeholderText_;
    TouchGateView* gate_ = nullptr;
    KeyCheckView* check_ = nullptr;
    QWidget* tabs_ = nullptr;
    SegmentedControl* picker_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    DeviceInfoView* info_ = nullptr;
    PinManagementView* pinView_ = nullptr;
    CredentialsView* credentialsView_ = nullptr;
    ResetView* resetView_ = nullptr;
};
