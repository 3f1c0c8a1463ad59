/*
 * Builds the device-information tab as a form page of four sections: the key's name, a grid with
 * path and manufacturer, three capability rows split by dividers, and a has-PIN row. The
 * constructor only lays out empty labels and rows. refresh then fills every text, labels and
 * values alike, from the stored DeviceRow. It runs once at construction, again on each setDevice,
 * and again whenever the language changes, so no text is left over from an earlier key or
 * language.
 */
#include "Views/DeviceInfoView.h"

#include "Localization/LocalizationManager.h"
#include "Views/CapabilityRow.h"
#include "Views/Divider.h"
#include "Views/FormPage.h"
#include "Views/FormSection.h"
#include "Views/ViewText.h"
#include "Widgets/ToneLabel.h"

#include <QGridLayout>
#include <QVBoxLayout>

DeviceInfoView::DeviceInfoView(LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), localization_(localization) {
    // Zero margins let the form page fill the tab edge to edge, so the page's own spacing is the
    // only spacing.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new FormPage(true, this);
    layout->addWidget(page);

    name_ = new ToneLabel(ViewStyle::TextStyle::Title3, ViewStyle::Tone::Primary);
    name_->setObjectName(QStringLiteral("deviceName"));
    name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    page->addSection()->addWidget(name_);

    auto* values = page->addSection();
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    pathLabel_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary);
    pathValue_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    pathValue_->setObjectName(QStringLiteral("pathValue"));
    manufacturerLabel_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary);
    manufacturerValue_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    manufacturerValue_->setObjectName(QStringLiteral("manufacturerValue"));
    // Values are right-aligned and word-wrapped, so a long path breaks onto more lines instead of
    // widening the grid.
    for (ToneLabel* value : {pathValue_, manufacturerValue_}) {
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(true);
    }
    grid->addWidget(pathLabel_, 0, 0);
    grid->addWidget(pathValue_, 0, 1);
    grid->addWidget(manufacturerLabel_, 1, 0);
    grid->addWidget(manufacturerValue_, 1, 1);
    // Only the value column stretches, so the labels keep their natural width and the values take
    // the rest.
    grid->setColumnStretch(1, 1);
    values->addLayout(grid);

    auto* capabilities = page->addSection();
    fido2_ = new CapabilityRow;
    credman_ = new CapabilityRow;
    pin_ = new CapabilityRow;
    capabilities->addWidget(fido2_);
    capabilities->addWidget(new Divider(capabilities));
    capabilities->addWidget(credman_);
    capabilities->addWidget(new Divider(capabilities));
    capabilities->addWidget(pin_);

    auto* hasPin = page->addSection();
    auto* hasPinRow = new QHBoxLayout;
    hasPinLabel_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary);
    hasPinValue_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Secondary);
    hasPinValue_->setObjectName(QStringLiteral("hasPinValue"));
    hasPinRow->addWidget(hasPinLabel_);
    hasPinRow->addStretch(1);
    hasPinRow->addWidget(hasPinValue_);
    hasPin->addLayout(hasPinRow);

    // Translated keys are looked up inside refresh, so a language change needs nothing more than
    // another refresh.
    connect(&localization_, &LocalizationManager::languageChanged, this, &DeviceInfoView::refresh);
    // Labels get their texts before any key is set.
    refresh();
}

void DeviceInfoView::setDevice(const DeviceRow& device) {
    device_ = device;
    refresh();
}

// Reads the label itself, so the result matches what is on screen after the last refresh, in the
// current language.
QString DeviceInfoView::hasPinText() const {
    return hasPinValue_->text();
}

void DeviceInfoView::refresh() {
    auto tr = [this](const char* key) { return localization_.localized(QLatin1String(key)); };
    pathLabel_->setText(tr("DeviceInfo.Path"));
    manufacturerLabel_->setText(tr("DeviceInfo.Manufacturer"));
    hasPinLabel_->setText(tr("DeviceInfo.HasPin"));
    // Without a key, a default-constructed DeviceRow is shown, so stale values from an earlier key
    // never remain.
    const DeviceRow d = device_.value_or(DeviceRow{});
    name_->setText(ViewText::deviceName(d));
    pathValue_->setText(ViewText::readablePath(d.path));
    manufacturerValue_->setText(d.manufacturer);
    fido2_->setContent(tr("DeviceInfo.Fido2Title"), tr("DeviceInfo.Fido2Description"), d.isFido2);
    credman_->setContent(tr("DeviceInfo.CredmanTitle"), tr("DeviceInfo.CredmanDescription"),
                         d.supportsCredman);
    // Keys with biometrics get a different title and description, but the row's state is
    // supportsPin in both branches.
    if (d.supportsBiometrics) {
        pin_->setContent(tr("DeviceInfo.BioPinProtectionTitle"), tr("DeviceInfo.BioPinProtectionDescription"),
                         d.supportsPin);
    } else {
        pin_->setContent(tr("DeviceInfo.PinProtectionTitle"), tr("DeviceInfo.PinProtectionDescription"),
                         d.supportsPin);
    }
    hasPinValue_->setText(d.hasPin ? tr("Common.Yes") : tr("Common.No"));
}
