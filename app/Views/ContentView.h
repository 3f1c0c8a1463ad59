#pragma once

#include "Services/Scheduler.h"

#include <QWidget>

#include <memory>

class DetailView;
class DeviceListViewModel;
class DeviceUnlockViewModel;
class ICoreBridge;
class LocalizationManager;
class QSplitter;
class SidebarView;
class StatusBarView;

// The main window's content: the device sidebar and the detail column side by side,
// the status bar under the detail column. Owns the window's device list and touch
// unlock state for the window's life.
class ContentView : public QWidget {
    Q_OBJECT
public:
    // bridge: the core bridge (nullptr: the application's); scheduler: the clock of the
    // view models and views (nullptr: real time). Neither is owned.
    ContentView(LocalizationManager& localization, ICoreBridge* bridge = nullptr,
                Scheduler* scheduler = nullptr, QWidget* parent = nullptr);
    ~ContentView() override;

    DeviceListViewModel& deviceList() const { return *deviceList_; }
    DeviceUnlockViewModel& unlock() const { return *unlock_; }
    SidebarView* sidebar() const { return sidebar_; }
    DetailView* detail() const { return detail_; }
    StatusBarView* statusBar() const { return statusBar_; }
    QSplitter* splitter() const { return splitter_; }

    static constexpr int kSidebarMinWidth = 230;
    static constexpr int kSidebarIdealWidth = 260;
    static constexpr int kSidebarMaxWidth = 320;

private:
    void selectionOrListChanged();
    // The status bar shows a scan while one runs or the sidebar's first one is about to start.
    void syncScanning();

    LocalizationManager& localization_;
    std::unique_ptr<DeviceListViewModel> deviceList_;
    std::unique_ptr<DeviceUnlockViewModel> unlock_;
    QSplitter* splitter_;
    SidebarView* sidebar_;
    DetailView* detail_;
    StatusBarView* statusBar_;
};
