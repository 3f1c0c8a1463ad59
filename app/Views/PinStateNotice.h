#pragma once

#include "ViewModels/PinManagementViewModel.h"

#include <QWidget>

#include <optional>

class LocalizationManager;
class QPushButton;
class ToneLabel;

// What the shown key's PIN allows, said before the user types: a blocked PIN comes back only
// with a factory reset (with a button to the reset page), PIN entry blocked after several wrong
// PINs in a row comes back once the key is replugged, and with one attempt left the next wrong
// PIN blocks it. Hidden while none of these holds.
class PinStateNotice : public QWidget {
    Q_OBJECT
public:
    explicit PinStateNotice(LocalizationManager& localization, QWidget* parent = nullptr);

    void setState(PinManagementViewModel::PinLock lock, const std::optional<qint64>& retries);

    ToneLabel* textLabel() const { return text_; }
    // Leads to the reset page; shown for a blocked PIN only.
    QPushButton* resetButton() const { return reset_; }
    // Takes the keyboard focus from a PIN entry that goes with the state set last: onto the
    // way to the reset page where it is shown, else onto `page` (not to the window's next
    // control).
    void takeFocusFromEntry(QWidget* page) const;

Q_SIGNALS:
    void resetPageRequested();

private:
    void sync();

    LocalizationManager& localization_;
    PinManagementViewModel::PinLock lock_ = PinManagementViewModel::PinLock::none;
    std::optional<qint64> retries_;
    ToneLabel* text_;
    QPushButton* reset_;
};
