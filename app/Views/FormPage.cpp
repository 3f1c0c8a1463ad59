/*
 * Builds a scrolling page with one content column. addSection inserts each new card just above a
 * trailing stretch, so the cards keep their order and stay at the top however tall the page is.
 */
#include "Views/FormPage.h"

#include "Views/FormSection.h"
#include "Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

FormPage::FormPage(bool limitWidth, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* viewport = new QWidget;
    viewport->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(viewport);
    centring->setContentsMargins(20, 18, 20, 18);
    centring->setSpacing(0);

    content_ = new QWidget(viewport);
    // With a limit, the zero-stretch spacers beside the content take up the leftover width, so the
    // column stays centred.
    if (limitWidth) content_->setMaximumWidth(ViewStyle::kFormMaxWidth);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(14);
    column_->addStretch(1);

    centring->addStretch(0);
    centring->addWidget(content_, 1);
    centring->addStretch(0);
    setWidget(viewport);
    this->viewport()->setAutoFillBackground(false);
}

FormSection* FormPage::addSection() {
    auto* section = new FormSection(content_);
    // count() - 1 is the index of the stretch, so the section lands below every earlier one.
    column_->insertWidget(column_->count() - 1, section);
    return section;
}
