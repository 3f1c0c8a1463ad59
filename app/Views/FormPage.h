#pragma once

#include <QScrollArea>

class FormSection;
class QVBoxLayout;

// A grouped form: sections stacked from the top in a scrollable page. Limited to the
// shared maximum width and centred, unless made full-width.
class FormPage : public QScrollArea {
    Q_OBJECT
public:
    explicit FormPage(bool limitWidth = true, QWidget* parent = nullptr);

    FormSection* addSection();
    QVBoxLayout* column() const { return column_; }
    QWidget* content() const { return content_; }

private:
    QWidget* content_;
    QVBoxLayout* column_;
};
