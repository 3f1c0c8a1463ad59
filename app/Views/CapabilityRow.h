#pragma once

#include <QWidget>

class SymbolView;
class ToneLabel;

// One capability of a key: title, description and a check or a cross.
class CapabilityRow : public QWidget {
    Q_OBJECT
public:
    explicit CapabilityRow(QWidget* parent = nullptr);

    void setContent(const QString& title, const QString& description, bool isEnabled);
    QString title() const;
    QString description() const;
    bool isEnabled() const { return enabled_; }
    SymbolView* mark() const { return mark_; }

private:
    ToneLabel* title_;
    ToneLabel* description_;
    SymbolView* mark_;
    bool enabled_ = false;
};
