/*
 * Tests the PIN field with a show or hide eye button inside one shown window beside a plain
 * QLineEdit. They check that revealing keeps the text, cursor and focus, and that the eye is no
 * Tab stop but answers Alt+F8. They also check the accessible names, and that setText wipes undo
 * history and emits no textEdited.
 */
#include "Views/RevealablePinField.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class RevealablePinFieldTest : public ::testing::Test {
protected:
    // The layout reparents both widgets to window, so the window deletes them. hasFocus checks
    // need an active window, hence the wait, which fails the setup if activation never comes.
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        field = new RevealablePinField;
        other = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(other);
        field->setTitle(QStringLiteral("PIN"));
        field->setPlaceholder(QStringLiteral("Enter PIN"));
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QLineEdit* edit() const { return field->lineEdit(); }

    QWidget window;
    RevealablePinField* field = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(RevealablePinFieldTest, RevealingKeepsTextCursorAndFocusInOneField) {
    edit()->setFocus();
    QTest::keyClicks(edit(), QStringLiteral("2468"));
    // The cursor is put mid-text so that a reveal which reset it to the end would show.
    edit()->setCursorPosition(2);
    ASSERT_EQ(edit()->echoMode(), QLineEdit::Password);

    field->revealButton()->click();
    EXPECT_TRUE(field->isRevealed());
    EXPECT_EQ(edit()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field->text(), QStringLiteral("2468"));
    EXPECT_EQ(edit()->cursorPosition(), 2);
    EXPECT_TRUE(edit()->hasFocus());

    field->revealButton()->click();
    EXPECT_FALSE(field->isRevealed());
    EXPECT_EQ(edit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(edit()->hasFocus());
}

// The click is a mouse action on the eye; the focus stays on the other widget rather than jumping
// into the field.
TEST_F(RevealablePinFieldTest, RevealingAnUnfocusedFieldLeavesTheFocusWhereItIs) {
    other->setFocus();
    field->revealButton()->click();
    EXPECT_TRUE(field->isRevealed());
    EXPECT_TRUE(other->hasFocus());
    EXPECT_FALSE(edit()->hasFocus());
}

// The eye is no Tab stop of its own: one Tab leaves the field; the field's own shortcut
// (Alt+F8) reveals and masks from the keyboard without moving the focus.
TEST_F(RevealablePinFieldTest, OneTabPerFieldAndTheEyeAnswersAltF8) {
    edit()->setFocus();
    QTest::keyClicks(edit(), QStringLiteral("2468"));
    QTest::keyClick(edit(), Qt::Key_F8, Qt::AltModifier);
    EXPECT_TRUE(field->isRevealed());
    EXPECT_TRUE(edit()->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("2468"));
    QTest::keyClick(edit(), Qt::Key_F8, Qt::AltModifier);
    EXPECT_FALSE(field->isRevealed());

    QTest::keyClick(edit(), Qt::Key_Tab);
    EXPECT_TRUE(other->hasFocus()) << "focus on " << qPrintable(QApplication::focusWidget()->objectName());
    // Backtab lands in the line edit, not on the eye, so the eye is skipped in both directions.
    QTest::keyClick(other, Qt::Key_Backtab);
    EXPECT_TRUE(edit()->hasFocus());
    EXPECT_TRUE(field->revealButton()->toolTip().contains(QStringLiteral("Alt+F8")));
}

TEST_F(RevealablePinFieldTest, EyeButtonNamesTheActionItOffers) {
    EXPECT_EQ(field->revealButton()->accessibleName(), QStringLiteral("Show"));
    // toggleReveal flips the mode as a click does, and the accessible name then offers the
    // opposite action.
    field->toggleReveal();
    EXPECT_EQ(field->revealButton()->accessibleName(), QStringLiteral("Hide"));
    EXPECT_EQ(edit()->placeholderText(), QStringLiteral("Enter PIN"));
    EXPECT_EQ(edit()->accessibleName(), QStringLiteral("PIN"));
}

TEST_F(RevealablePinFieldTest, WipingLeavesNothingThatUndoCanBringBack) {
    edit()->setFocus();
    QTest::keyClicks(edit(), QStringLiteral("1234"));
    // An empty QString wipes the text without going through the undo stack, so the Undo keystroke
    // below restores nothing.
    field->setText({});
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(edit()->isUndoAvailable());
    QTest::keySequence(edit(), QKeySequence::Undo);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_FALSE(field->isRevealed()) << "wiping keeps the mode";
}

TEST_F(RevealablePinFieldTest, SetTextIsNotAnEdit) {
    QSignalSpy edited(field, &RevealablePinField::textEdited);
    edit()->setFocus();
    field->setText(QStringLiteral("99"));
    EXPECT_EQ(edited.count(), 0);
    QTest::keyClicks(edit(), QStringLiteral("1"));
    ASSERT_EQ(edited.count(), 1);
    // The signal carries the whole text after the keystroke: "99" from setText plus the typed "1".
    EXPECT_EQ(edited.at(0).at(0).toString(), QStringLiteral("991"));
}

}  // namespace
