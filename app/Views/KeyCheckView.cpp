#include "Views/KeyCheckView.h"

#include "Localization/LocalizationManager.h"
#include "Views/SymbolView.h"
#include "Views/ViewText.h"
#include "Widgets/BusyIndicator.h"
#include "Widgets/ToneLabel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The words of a key that is attached and does not answer, as its calls say them.
const QLatin1String kNotAnsweringKey("Native.Status.FIDO_ERR_RX");
}  // namespace

KeyCheckView::KeyCheckView(LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), localization_(localization) {
    setObjectName(QStringLiteral("keyCheck"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);

    symbol_ = new SymbolView(Symbol::KeyFill, 36, ViewStyle::Tone::Secondary, this);
    layout->addWidget(symbol_, 0, Qt::AlignHCenter);

    name_ = new ToneLabel(ViewStyle::TextStyle::Title3, ViewStyle::Tone::Primary, this);
    name_->setObjectName(QStringLiteral("deviceName"));
    name_->setAlignment(Qt::AlignHCenter);
    name_->setWordWrap(true);
    layout->addWidget(name_);

    checking_ = new QWidget(this);
    auto* checkingLayout = new QHBoxLayout(checking_);
    checkingLayout->setContentsMargins(0, 0, 0, 0);
    checkingLayout->setSpacing(8);
    checkingLayout->addStretch(1);
    checkingLayout->addWidget(new BusyIndicator(BusyIndicator::Size::Small, checking_));
    checkingText_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary, checking_);
    checkingText_->setObjectName(QStringLiteral("checkingText"));
    checkingLayout->addWidget(checkingText_);
    checkingLayout->addStretch(1);
    layout->addWidget(checking_);

    message_ = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, this);
    message_->setObjectName(QStringLiteral("message"));
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    message_->setContentsMargins(24, 0, 24, 0);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_);

    retry_ = new QPushButton(this);
    retry_->setObjectName(QStringLiteral("retryButton"));
    layout->addWidget(retry_, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(retry_, &QPushButton::clicked, this, &KeyCheckView::retryRequested);
    connect(&localization_, &LocalizationManager::languageChanged, this, &KeyCheckView::sync);
    sync();
}

void KeyCheckView::setDevice(const DeviceRow& device, bool notAnswering) {
    device_ = device;
    notAnswering_ = notAnswering;
    sync();
}

void KeyCheckView::sync() {
    name_->setText(device_ ? ViewText::deviceName(*device_) : QString());
    symbol_->setSymbol(notAnswering_ ? Symbol::ExclamationTriangleFill : Symbol::KeyFill);
    symbol_->setTone(notAnswering_ ? ViewStyle::Tone::Orange : ViewStyle::Tone::Secondary);
    checkingText_->setText(localization_.localized(QStringLiteral("Detail.Checking")));
    message_->setText(localization_.localized(kNotAnsweringKey));
    retry_->setText(localization_.localized(QStringLiteral("Detail.TryAgain")));
    // The button goes while the key is being checked; the focus stays on the pane.
    if (!notAnswering_ && retry_->hasFocus()) setFocus(Qt::OtherFocusReason);
    checking_->setVisible(!notAnswering_);
    message_->setVisible(notAnswering_);
    retry_->setVisible(notAnswering_);
}
