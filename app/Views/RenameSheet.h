#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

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
    // The name field's width; the lines above and below it keep to it. The sheet widens up to
    // kSubjectWidth for the lines naming the passkey and its site, and shortens longer ones.
    static constexpr int kFieldWidth = 280;
    static constexpr int kSubjectWidth = 400;

    explicit RenameSheet(QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& fieldPrompt, const QString& cancel, const QString& ok);
    // Which passkey (its name, its user name when there is another one) and which site, a line
    // each (shortened in the middle where long), and what an empty name does.
    void setSubject(const QStringList& lines);
    void setEmptyNameHint(const QString& hint);
    void setName(const QString& name);
    QString name() const;
    // While the view model works both buttons are disabled and a spinner shows.
    void setWorking(bool working);

    QLineEdit* field() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The subject's lines, whole.
    QStringList subject() const;
    ToneLabel* emptyNameHint() const { return emptyNameHint_; }

Q_SIGNALS:
    void okPressed();
    void cancelPressed();

protected:
    void reject() override;

private:
    void syncEmptyNameHint();

    ToneLabel* title_;
    QList<ToneLabel*> subject_;
    QLineEdit* field_;
    ToneLabel* emptyNameHint_;
    BusyIndicator* spinner_;
    QPushButton* cancel_;
    QPushButton* ok_;
};
