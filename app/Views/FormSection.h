#pragma once

#include <QWidget>

class QVBoxLayout;

// One section of a grouped form: a rounded card that holds its rows one below the other.
class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(QWidget* parent = nullptr);

    QVBoxLayout* rows() const { return rows_; }
    void addWidget(QWidget* widget, int stretch = 0, Qt::Alignment alignment = {});
    void addLayout(QLayout* layout);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* rows_;
};
