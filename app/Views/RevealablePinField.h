#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;
class ToneLabel;

// A PIN entry: a masked one-line field with an eye button that shows the text in the
// clear and masks it again (Alt+F8 in the field does the same; the eye takes no focus). Both modes are the
// same field, so switching never loses the text, the cursor or the keyboard focus. Emptying it goes through
// setText({}), which also drops the undo history, so no earlier PIN can be brought back.
class RevealablePinField : public QWidget {
    Q_OBJECT
public:
    explicit RevealablePinField(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setPlaceholder(const QString& placeholder);
    QString placeholder() const;

    // Sets the text from the model; does nothing when it is already shown (keeps the
    // cursor where the user left it).
    void setText(const QString& text);
    QString text() const;

    bool isRevealed() const { return revealed_; }
    // Presses the eye button.
    void toggleReveal();
    // Masks the text again (the form it belongs to starts over); the focus stays.
    void conceal();

    // Width reserved for the title, so that stacked fields line up.
    void setTitleWidth(int width);
    int titleWidthHint() const;

    QLineEdit* lineEdit() const { return edit_; }
    QToolButton* revealButton() const { return eye_; }

Q_SIGNALS:
    // The user changed the text (not emitted for setText).
    void textEdited(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyMode();

    ToneLabel* title_;
    QLineEdit* edit_;
    QToolButton* eye_;
    bool revealed_ = false;
};
