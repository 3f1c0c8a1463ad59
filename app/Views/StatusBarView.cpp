/*
 * Bottom bar with a status string on the left and the version on the right. refreshTexts rebuilds
 * both whenever the device count, the busy flag or the language changes. The setters skip
 * unchanged values, so repeated calls do not relabel.
 */
#include "Views/StatusBarView.h"

#include "Localization/LocalizationManager.h"
#include "Updates/AppVersion.h"
#include "Views/ViewText.h"
#include "Widgets/ToneLabel.h"

#include <QHBoxLayout>
#include <QPainter>

StatusBarView::StatusBarView(LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), localization_(localization) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 16, 6);
    status_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, this);
    status_->setObjectName(QStringLiteral("statusText"));
    version_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, this);
    version_->setObjectName(QStringLiteral("versionText"));
    layout->addWidget(status_);
    layout->addStretch(1);
    layout->addWidget(version_);
    // A fixed vertical policy keeps the bar at its hinted height while the window grows.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(&localization_, &LocalizationManager::languageChanged, this, &StatusBarView::refreshTexts);
    refreshTexts();
}

void StatusBarView::setDeviceCount(int count) {
    if (deviceCount_ == count) return;
    deviceCount_ = count;
    refreshTexts();
}

void StatusBarView::setBusy(bool busy) {
    if (isBusy_ == busy) return;
    isBusy_ = busy;
    refreshTexts();
}

QString StatusBarView::statusText() const {
    // Busy wins over the count: busy with 3 devices still shows the scanning text.
    if (isBusy_) return localization_.localized(QStringLiteral("Status.Scanning"));
    // Only a count of exactly 0 falls through to the no-devices text; any other value is formatted
    // into the connected text.
    if (deviceCount_ != 0)
        return ViewText::formatCount(localization_.localized(QStringLiteral("Status.Connected")),
                                     deviceCount_);
    return localization_.localized(QStringLiteral("Status.NoDevices"));
}

QString StatusBarView::versionText() const {
    // The v prefix goes through fixedText rather than localized, with the version description as
    // its argument.
    return LocalizationManager::fixedText(QStringLiteral("v%1")).arg(AppVersion::current().description());
}

void StatusBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ViewStyle::statusBarBackground(nullptr));
    p.setPen(QPen(ViewStyle::separator(nullptr), 1));
    // A one-pixel separator along the top edge, at y = 0.
    p.drawLine(rect().topLeft(), rect().topRight());
}

void StatusBarView::refreshTexts() {
    status_->setText(statusText());
    version_->setText(versionText());
}
