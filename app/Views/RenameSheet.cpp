/*
 * Builds a window-modal dialog for renaming: a title, up to three elided subject lines, a name
 * field with a hint shown while the field is empty, and Cancel and OK with a spinner. Callers fill
 * it through setTexts, setSubject and setName, read name() back, and lock the buttons with
 * setWorking while a rename runs. OK, Cancel, Escape and closing only emit signals; none of them
 * closes the dialog itself.
 */
#include "Views/RenameSheet.h"

#include "Widgets/BusyIndicator.h"
#include "Widgets/KeyboardFocusRing.h"
#include "Widgets/ToneLabel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

RenameSheet::RenameSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("renameSheet"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    title_ = new ToneLabel(ViewStyle::TextStyle::Headline, ViewStyle::Tone::Primary, this);
    layout->addWidget(title_);
    auto* subject = new QVBoxLayout;
    subject->setSpacing(2);
    // The passkey's name, its user name and its site.
    for (const char* name : {"renamePasskey", "renameUserName", "renameSite"}) {
        auto* line = new ToneLabel(ViewStyle::TextStyle::Callout, ViewStyle::Tone::Secondary, this);
        line->setObjectName(QLatin1String(name));
        line->setElideMode(Qt::ElideMiddle);
        line->setMaximumWidth(kFieldWidth);
        // Each line stays hidden until setSubject gives it text.
        line->hide();
        subject->addWidget(line);
        // The lines are kept in order, so setSubject fills them by index.
        subject_.append(line);
    }
    layout->addLayout(subject);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("nameField"));
    field_->setFixedWidth(kFieldWidth);
    layout->addWidget(field_);
    emptyNameHint_ = new ToneLabel(ViewStyle::TextStyle::Caption, ViewStyle::Tone::Secondary, this);
    emptyNameHint_->setObjectName(QStringLiteral("emptyNameHint"));
    emptyNameHint_->setWordWrap(true);
    emptyNameHint_->setFixedWidth(kFieldWidth);
    layout->addWidget(emptyNameHint_);
    auto* buttons = new QHBoxLayout;
    spinner_ = new BusyIndicator(BusyIndicator::Size::Small, this);
    spinner_->hide();
    buttons->addWidget(spinner_);
    buttons->addStretch(1);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // Not auto-default, so a focused Cancel does not take over Return from OK.
    cancel_->setAutoDefault(false);
    ok_ = new QPushButton(this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    layout->addLayout(buttons);
    // The dialog takes its layout's size hint and cannot be resized, so it regrows when setSubject
    // widens its parts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // OK, the default button, shows the focus when Tab brings it there.
    KeyboardFocusRing::install(this);

    // Every edit, whether typed or set, updates the hint.
    connect(field_, &QLineEdit::textChanged, this, &RenameSheet::syncEmptyNameHint);
    connect(ok_, &QPushButton::clicked, this, &RenameSheet::okPressed);
    connect(cancel_, &QPushButton::clicked, this, &RenameSheet::cancelPressed);
}

void RenameSheet::setTexts(const QString& title, const QString& fieldPrompt, const QString& cancel,
                           const QString& ok) {
    setWindowTitle(title);
    title_->setText(title);
    field_->setPlaceholderText(fieldPrompt);
    field_->setAccessibleName(fieldPrompt);
    cancel_->setText(cancel);
    ok_->setText(ok);
}

void RenameSheet::setSubject(const QStringList& lines) {
    // Starting from the field width means the sheet never narrows below it.
    int width = kFieldWidth;
    for (int i = 0; i < subject_.size(); ++i) {
        // value() gives an empty string past the end of lines, and such a label is hidden; lines
        // beyond the three labels are dropped.
        subject_[i]->setText(lines.value(i));
        subject_[i]->setVisible(i < lines.size());
        if (i < lines.size()) {
            const QMargins margins = subject_[i]->contentsMargins();
            // The width a line needs to show whole is its text advance plus the contents margins,
            // twice the label margin and one spare pixel: a 300-pixel text with no margins asks
            // for 301.
            width = std::max(width, subject_[i]->fontMetrics().horizontalAdvance(lines.at(i)) +
                                        margins.left() + margins.right() + 2 * subject_[i]->margin() + 1);
        }
    }
    // Lines that fit are shown whole: the sheet, its field and its hint widen to them.
    width = std::min(width, static_cast<int>(kSubjectWidth));
    // Lines wider than the capped width are elided in the middle.
    for (ToneLabel* line : subject_) line->setMaximumWidth(width);
    field_->setFixedWidth(width);
    emptyNameHint_->setFixedWidth(width);
}

QStringList RenameSheet::subject() const {
    QStringList lines;
    // Hidden lines are skipped, so this returns just the lines setSubject last showed.
    for (ToneLabel* line : subject_)
        if (!line->isHidden()) lines.append(line->text());
    return lines;
}

void RenameSheet::setEmptyNameHint(const QString& hint) {
    emptyNameHint_->setText(hint);
}

void RenameSheet::setName(const QString& name) {
    field_->setText(name);
    syncEmptyNameHint();
}

void RenameSheet::syncEmptyNameHint() {
    emptyNameHint_->setVisible(field_->text().isEmpty());
}

QString RenameSheet::name() const {
    return field_->text();
}

void RenameSheet::setWorking(bool working) {
    spinner_->setVisible(working);
    // Both buttons are disabled while working, so neither can be pressed again until
    // setWorking(false).
    ok_->setEnabled(!working);
    cancel_->setEnabled(!working);
}

void RenameSheet::reject() {
    // Escape and the window's close button act as Cancel.
    Q_EMIT cancelPressed();
}
