#pragma once

#include <QWidget>

class DeviceListViewModel;
class LocalizationManager;
class QListWidget;
class QStackedWidget;
class QToolButton;
class SymbolView;
class ToneLabel;

// The sidebar column: the connected keys with the selection bound to the device list's
// selected path, a refresh button, and a placeholder when no key is connected. Its
// first showing starts the first listing once its first frame is drawn, and then the
// polling; hiding stops the polling.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(DeviceListViewModel& viewModel, LocalizationManager& localization, QWidget* parent = nullptr);
    ~SidebarView() override;

    QListWidget* list() const { return list_; }
    QToolButton* refreshButton() const { return refresh_; }
    bool isShowingPlaceholder() const;
    // Shown, and the listing starts after the frame being drawn: shown as a scan.
    bool isListingPending() const { return listingPending_; }

Q_SIGNALS:
    void listingPendingChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildRows();
    void syncSelectionFromModel();
    void syncState();
    void retranslate();
    void startListing();
    void setListingPending(bool pending);
    void userSelectionChanged();

    DeviceListViewModel& viewModel_;
    LocalizationManager& localization_;
    ToneLabel* title_;
    QToolButton* refresh_;
    QStackedWidget* stack_;
    QWidget* placeholder_;
    ToneLabel* emptyText_;
    QListWidget* list_;
    bool syncing_ = false;
    // Shown and waiting for the first frame before listing the keys.
    bool listingPending_ = false;
};
