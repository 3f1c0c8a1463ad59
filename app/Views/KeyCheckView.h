#pragma once

#include "Models/DeviceRow.h"
#include "Views/KeyPane.h"

#include <QWidget>

class LocalizationManager;

// The pane of an unlocked key that nothing read from it describes yet (the core listed it
// unchecked): none of its pages is shown, so nothing says what it supports, until a listing
// has read it. Says that the key is being checked, or, once a listing found that it does not
// answer, the words of a key that does not answer with a way to try again.
class KeyCheckView : public QWidget {
    Q_OBJECT
public:
    explicit KeyCheckView(LocalizationManager& localization, QWidget* parent = nullptr);

    void setDevice(const DeviceRow& device, bool notAnswering);

    ToneLabel* messageLabel() const { return pane_.message; }
    QWidget* checkingRow() const { return pane_.busyRow; }
    QPushButton* retryButton() const { return pane_.button; }

Q_SIGNALS:
    void retryRequested();

private:
    void sync();

    LocalizationManager& localization_;
    std::optional<DeviceRow> device_;
    bool notAnswering_ = false;
    KeyPane pane_;
};
