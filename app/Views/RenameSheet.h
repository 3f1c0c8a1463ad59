#pragma once

#include <QDialog>

class BusyIndicator;
class QLineEdit;
class QPushButton;
class ToneLabel;

// The sheet in which the user gives a credential a new display name. It only shows
// and edits; the credentials screen decides what OK and Cancel do.
class RenameSheet : public QDialog {
    Q_OBJECT
public:
    explicit RenameSheet(QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& fieldPrompt, const QString& cancel, const QString& ok);
    void setName(const QString& name);
    QString name() const;
    // While the view model works both buttons are disabled and a spinner shows.
    void setWorking(bool working);

    QLineEdit* field() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

Q_SIGNALS:
    void okPressed();
    void cancelPressed();

protected:
    void reject() override;

private:
    ToneLabel* title_;
    QLineEdit* field_;
    BusyIndicator* spinner_;
    QPushButton* cancel_;
    QPushButton* ok_;
};
