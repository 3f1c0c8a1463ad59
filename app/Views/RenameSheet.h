#pragma once

#include <QDialog>

class BusyIndicator;
class QLineEdit;
class QPushButton;
class ToneLabel;

// The sheet in which the user gives a credential a new display name: it names the passkey and
// its site, and says while the field is empty that an empty name removes the display name. It
// only shows and edits; the credentials screen decides what OK and Cancel do.
class RenameSheet : public QDialog {
    Q_OBJECT
public:
    // The name field's width; the lines above and below it keep to it.
    static constexpr int kFieldWidth = 280;

    explicit RenameSheet(QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& fieldPrompt, const QString& cancel, const QString& ok);
    // Which passkey and which site (each one line, shortened where long), and what an empty
    // name does.
    void setPasskey(const QString& passkeyLine, const QString& siteLine);
    void setEmptyNameHint(const QString& hint);
    void setName(const QString& name);
    QString name() const;
    // While the view model works both buttons are disabled and a spinner shows.
    void setWorking(bool working);

    QLineEdit* field() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    ToneLabel* passkeyLabel() const { return passkey_; }
    ToneLabel* siteLabel() const { return site_; }
    ToneLabel* emptyNameHint() const { return emptyNameHint_; }

Q_SIGNALS:
    void okPressed();
    void cancelPressed();

protected:
    void reject() override;

private:
    void syncEmptyNameHint();

    ToneLabel* title_;
    ToneLabel* passkey_;
    ToneLabel* site_;
    QLineEdit* field_;
    ToneLabel* emptyNameHint_;
    BusyIndicator* spinner_;
    QPushButton* cancel_;
    QPushButton* ok_;
};
