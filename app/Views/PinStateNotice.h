#pragma once

#include "ViewModels/PinManagementViewModel.h"

#include <QWidget>

#include <optional>

class BusyIndicator;
class LocalizationManager;
class QPushButton;
class ToneLabel;

// What the shown key's PIN allows, said before the user types: a blocked PIN comes back only
// with a factory reset (with a button to the reset page), PIN entry blocked after several wrong
// PINs in a row comes back once the key is replugged, and with one attempt left the next wrong
// PIN blocks it. While the PIN is not locked it also says when the attempts left could not be
// read, and why, with a button that reads them again. Hidden while none of these holds.
class PinStateNotice : public QWidget {
    Q_OBJECT
public:
    explicit PinStateNotice(LocalizationManager& localization, QWidget* parent = nullptr);

    // `unreadable`: why the attempts left could not be read (none: read, or not asked);
    // `reading`: they are being read again.
    void setState(PinManagementViewModel::PinLock lock, const std::optional<qint64>& retries,
                  const std::optional<QString>& unreadable, bool reading);

    ToneLabel* textLabel() const { return text_; }
    // Leads to the reset page; shown for a blocked PIN only.
    QPushButton* resetButton() const { return reset_; }
    // That the attempts left could not be read, and why.
    ToneLabel* unreadableLabel() const { return unreadable_; }
    // Reads the attempts left again; shown with unreadableLabel().
    QPushButton* readAgainButton() const { return readAgain_; }
    // Takes the keyboard focus from a PIN entry that goes with the state set last: onto the
    // way to the reset page where it is shown, else onto `page` (not to the window's next
    // control).
    void takeFocusFromEntry(QWidget* page) const;

Q_SIGNALS:
    void resetPageRequested();
    void readAgainRequested();

private:
    void sync();

    LocalizationManager& localization_;
    PinManagementViewModel::PinLock lock_ = PinManagementViewModel::PinLock::none;
    std::optional<qint64> retries_;
    std::optional<QString> unreadableReason_;
    bool reading_ = false;
    ToneLabel* text_;
    QPushButton* reset_;
    ToneLabel* unreadable_;
    QPushButton* readAgain_;
    BusyIndicator* readingSpinner_;
};
