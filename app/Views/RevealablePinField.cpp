/*
 * Lays out a title label, a line edit and an eye tool button in one row, with the title as the
 * field's buddy and the field as the focus proxy. A single flag, revealed_, drives the echo mode,
 * the icon, the accessible name and the tooltip through applyMode. The eye click and the keyboard
 * shortcut both go through toggleReveal. applyMode also reruns on palette changes from the
 * appearance watcher and from change events, so the icon's colour follows the theme. User edits
 * are passed on as textEdited.
 */
#include "Views/RevealablePinField.h"

#include "Views/SymbolIcon.h"
#include "Widgets/AppearanceWatcher.h"
#include "Widgets/ToneLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>

namespace {

// Reveals and masks the focused PIN field, as in the desktop's own password fields.
QKeySequence revealKeys() {
    // The shortcut pairs the Alt modifier with F8.
    return QKeySequence(Qt::ALT | Qt::Key_F8);
}

}  // namespace

RevealablePinField::RevealablePinField(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    title_ = new ToneLabel(ViewStyle::TextStyle::Body, ViewStyle::Tone::Primary, this);
    title_->setWordWrap(false);
    layout->addWidget(title_);
    layout->addSpacing(6);

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("pinEdit"));
    // Marks the input as hidden and sensitive, and turns off prediction and automatic capitals for
    // the input method.
    edit_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    edit_->setContextMenuPolicy(Qt::NoContextMenu);
    edit_->setClearButtonEnabled(false);
    edit_->setMinimumWidth(180);
    layout->addWidget(edit_, 1);
    // A mnemonic in the title moves the focus into the field.
    title_->setBuddy(edit_);

    eye_ = new QToolButton(this);
    eye_->setObjectName(QStringLiteral("revealButton"));
    eye_->setAutoRaise(true);
    eye_->setCursor(Qt::PointingHandCursor);
    eye_->setIconSize(QSize(18, 18));
    // No Tab stop of its own (one Tab per field, and clicking leaves the focus where it
    // is): the keyboard reaches it through the field's shortcut.
    eye_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(eye_);
    // With the widget-with-children context, the shortcut fires only while the focus is inside
    // this field. When several fields are stacked, each one reveals only itself.
    auto* revealShortcut =
        new QShortcut(revealKeys(), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);

    connect(eye_, &QToolButton::clicked, this, &RevealablePinField::toggleReveal);
    connect(revealShortcut, &QShortcut::activated, this, &RevealablePinField::toggleReveal);
    connect(edit_, &QLineEdit::textEdited, this, &RevealablePinField::textEdited);

    // The watcher's palette signal and changeEvent both redraw the icon, so its colour follows
    // either kind of change.
    connect(&AppearanceWatcher::instance(), &AppearanceWatcher::paletteChanged, this,
            &RevealablePinField::applyMode);
    setFocusProxy(edit_);
    applyMode();
}

void RevealablePinField::setTitle(const QString& title) {
    title_->setText(title);
    // An empty title hides the label while still setting the field's accessible name, in this case
    // to empty.
    title_->setVisible(!title.isEmpty());
    edit_->setAccessibleName(title);
}

QString RevealablePinField::title() const {
    return title_->text();
}

void RevealablePinField::setPlaceholder(const QString& placeholder) {
    edit_->setPlaceholderText(placeholder);
}

QString RevealablePinField::placeholder() const {
    return edit_->placeholderText();
}

// Returning early when the text already matches keeps the cursor and the selection untouched.
void RevealablePinField::setText(const QString& text) {
    if (edit_->text() == text) return;
    // setText resets the undo history; clear() would keep the old text undoable.
    edit_->setText(text);
}

QString RevealablePinField::text() const {
    return edit_->text();
}

void RevealablePinField::toggleReveal() {
    // Switching the echo mode is followed by giving the focus back, but only if the field had it
    // before.
    const bool hadFocus = edit_->hasFocus();
    revealed_ = !revealed_;
    applyMode();
    if (hadFocus) edit_->setFocus(Qt::OtherFocusReason);
}

void RevealablePinField::conceal() {
    // When the field is already masked, nothing is redrawn.
    if (!revealed_) return;
    revealed_ = false;
    applyMode();
}

void RevealablePinField::setTitleWidth(int width) {
    title_->setMinimumWidth(width);
}

int RevealablePinField::titleWidthHint() const {
    // Before the widget is shown, isVisible is false for every label, so the text check keeps a
    // titled field's hint non-zero. An untitled field reports 0.
    return title_->isVisible() || !title_->text().isEmpty() ? title_->sizeHint().width() : 0;
}

void RevealablePinField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Both the widget's own palette and the application's palette can change the secondary tone
    // used for the eye icon.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyMode();
}

void RevealablePinField::applyMode() {
    edit_->setEchoMode(revealed_ ? QLineEdit::Normal : QLineEdit::Password);
    eye_->setIcon(SymbolIcon::drawn(revealed_ ? Symbol::Eye : Symbol::EyeSlash,
                                    ViewStyle::color(ViewStyle::Tone::Secondary, nullptr)));
    // Fixed labels of the toolkit's own table, the same in every language.
    const QString label = revealed_ ? QStringLiteral("Hide") : QStringLiteral("Show");
    eye_->setAccessibleName(label);
    // With the native text, the tooltip reads, for example, "Show (Alt+F8)".
    eye_->setToolTip(label + QStringLiteral(" (") + revealKeys().toString(QKeySequence::NativeText) +
                     QLatin1Char(')'));
}
