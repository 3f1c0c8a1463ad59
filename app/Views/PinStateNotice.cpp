/*
 * Shows a red sentence about the PIN's lock state with a button to the reset page, and, while the
 * PIN is not locked, an orange message that the retries could not be read, with a read-again
 * button and a spinner. setState stores the view model's state, and sync derives every text and
 * visibility from it; sync also runs again on a language change. The whole widget hides itself
 * when it has nothing to say.
 */
#include "Views/PinStateNotice.h"

#include "Localization/LocalizationManager.h"
#include "Widgets/BusyIndicator.h"
#include "Widgets/ToneLabel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

PinStateNotice::PinStateNotice(LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), localization_(localization) {
    setObjectName(QStringLiteral("pinStateNotice"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    text_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Red, this);
    text_->setObjectName(QStringLiteral("pinStateText"));
    text_->setWordWrap(true);
    layout->addWidget(text_);
    auto* row = new QHBoxLayout;
    reset_ = new QPushButton(this);
    reset_->setObjectName(QStringLiteral("openReset"));
    row->addWidget(reset_);
    row->addStretch(1);
    layout->addLayout(row);

    unreadable_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Orange, this);
    unreadable_->setObjectName(QStringLiteral("retriesUnreadable"));
    unreadable_->setWordWrap(true);
    unreadable_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(unreadable_);
    auto* readRow = new QHBoxLayout;
    readAgain_ = new QPushButton(this);
    readAgain_->setObjectName(QStringLiteral("readRetriesAgain"));
    readingSpinner_ = new BusyIndicator(BusyIndicator::Size::Small, this);
    readRow->addWidget(readAgain_);
    readRow->addWidget(readingSpinner_);
    readRow->addStretch(1);
    layout->addLayout(readRow);

    connect(reset_, &QPushButton::clicked, this, &PinStateNotice::resetPageRequested);
    connect(readAgain_, &QPushButton::clicked, this, &PinStateNotice::readAgainRequested);
    connect(&localization_, &LocalizationManager::languageChanged, this, &PinStateNotice::sync);
    sync();
}

void PinStateNotice::setState(PinManagementViewModel::PinLock lock, const std::optional<qint64>& retries,
                              const std::optional<QString>& unreadable, bool reading) {
    lock_ = lock;
    retries_ = retries;
    unreadableReason_ = unreadable;
    reading_ = reading;
    sync();
}

void PinStateNotice::takeFocusFromEntry(QWidget* page) const {
    // Only a blocked PIN shows the reset button, so only then can the button take the focus;
    // otherwise the page takes it.
    QWidget* next = lock_ == PinManagementViewModel::PinLock::blocked ? static_cast<QWidget*>(reset_) : page;
    next->setFocus(Qt::OtherFocusReason);
}

void PinStateNotice::sync() {
    using Lock = PinManagementViewModel::PinLock;
    // The order of precedence is blocked, then blocked until replugged, then exactly one retry
    // left; two retries leave key null, so no sentence shows.
    const char* key = nullptr;
    if (lock_ == Lock::blocked)
        key = "Pin.Blocked";
    else if (lock_ == Lock::blockedUntilReplug)
        key = "Pin.BlockedUntilReplug";
    else if (retries_ == std::optional<qint64>(1))
        key = "Pin.LastAttempt";
    // A PIN the key takes no more is said alone: there is no form the attempts left would serve.
    const bool unreadable = lock_ == Lock::none && unreadableReason_.has_value();
    // An unreadable reason on its own keeps the notice visible, showing just its lower part.
    setVisible(key != nullptr || unreadable);
    text_->setVisible(key != nullptr);
    text_->setText(key ? localization_.localized(QLatin1String(key)) : QString());
    reset_->setVisible(lock_ == Lock::blocked);
    // The texts of hidden buttons are set as well, so they are right in the current language when
    // the buttons show.
    reset_->setText(localization_.localized(QStringLiteral("Pin.OpenReset")));
    unreadable_->setVisible(unreadable);
    // The localized heading and the reason go on separate lines.
    unreadable_->setText(unreadable ? localization_.localized(QStringLiteral("Pin.RetriesUnreadable")) +
                                          QLatin1Char('\n') + *unreadableReason_
                                    : QString());
    readAgain_->setVisible(unreadable);
    readAgain_->setText(localization_.localized(QStringLiteral("Common.TryAgain")));
    // The spinner shows only while an unreadable count is being read again.
    readingSpinner_->setVisible(unreadable && reading_);
}
