#pragma once

#include <QWidget>

class LocalizationManager;
class ToneLabel;

// The bar along the bottom of the detail column: what the device list is doing on
// the left, the running version on the right.
class StatusBarView : public QWidget {
    Q_OBJECT
public:
    explicit StatusBarView(LocalizationManager& localization, QWidget* parent = nullptr);

    void setDeviceCount(int count);
    void setBusy(bool busy);

    // Scanning wins over the connected count; no keys and no scan: the no-devices text.
    QString statusText() const;
    QString versionText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTexts();

    LocalizationManager& localization_;
    ToneLabel* status_;
    ToneLabel* version_;
    int deviceCount_ = 0;
    bool isBusy_ = false;
};
