/*
 * Shows one key's pane either while the key is being checked or, if it does not answer, with a
 * message and a retry button. setDevice stores the key and its state, and sync rewrites every text
 * and visibility from them, so a language change only has to call sync again.
 */
#include "Views/KeyCheckView.h"

#include "Localization/LocalizationManager.h"
#include "Views/KeyPane.h"
#include "Views/SymbolView.h"
#include "Views/ViewText.h"
#include "Widgets/ToneLabel.h"

#include <QPushButton>

namespace {
// The words of a key that is attached and does not answer, as its calls say them.
const QLatin1String kNotAnsweringKey("Native.Status.FIDO_ERR_RX");
}  // namespace

KeyCheckView::KeyCheckView(LocalizationManager& localization, QWidget* parent)
    : QWidget(parent),
      localization_(localization),
      pane_(KeyPane::build(this, Symbol::KeyFill, ViewStyle::Tone::Secondary, ViewStyle::Tone::Secondary,
                           QStringLiteral("message"))) {
    setObjectName(QStringLiteral("keyCheck"));
    pane_.busyText->setObjectName(QStringLiteral("checkingText"));
    connect(pane_.button, &QPushButton::clicked, this, &KeyCheckView::retryRequested);
    connect(&localization_, &LocalizationManager::languageChanged, this, &KeyCheckView::sync);
    // Before any setDevice, the name is empty and the checking row shows.
    sync();
}

void KeyCheckView::setDevice(const DeviceRow& device, bool notAnswering) {
    device_ = device;
    notAnswering_ = notAnswering;
    sync();
}

void KeyCheckView::sync() {
    pane_.name->setText(device_ ? ViewText::deviceName(*device_) : QString());
    // The symbol and its tone switch together: notAnswering true gives the orange warning
    // triangle.
    pane_.symbol->setSymbol(notAnswering_ ? Symbol::ExclamationTriangleFill : Symbol::KeyFill);
    pane_.symbol->setTone(notAnswering_ ? ViewStyle::Tone::Orange : ViewStyle::Tone::Secondary);
    pane_.busyText->setText(localization_.localized(QStringLiteral("Detail.Checking")));
    pane_.message->setText(localization_.localized(kNotAnsweringKey));
    pane_.button->setText(localization_.localized(QStringLiteral("Common.TryAgain")));
    // The button goes while the key is being checked; the focus stays on the pane.
    if (!notAnswering_ && pane_.button->hasFocus()) setFocus(Qt::OtherFocusReason);
    // The checking row and the message with its button exclude each other, so exactly one of the
    // two shows.
    pane_.busyRow->setVisible(!notAnswering_);
    pane_.message->setVisible(notAnswering_);
    pane_.button->setVisible(notAnswering_);
}
