#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// A message a view model shows, kept as how to word it (from the core's answer behind it, a
// text key, a fixed text) rather than as its words: it is worded again in the application's
// language whenever that changes, so a message on screen never stays in the language it was
// first shown in.
class ShownMessage {
public:
    using Wording = std::function<QString()>;
    using Show = std::function<void(const std::optional<QString>&)>;

    // `show` receives the words (none once cleared): at once, and again after each change of
    // the shared LocalizationManager's language, while `owner` lives.
    ShownMessage(QObject* owner, Show show);
    ~ShownMessage();
    ShownMessage(const ShownMessage&) = delete;
    ShownMessage& operator=(const ShownMessage&) = delete;

    // Shows wording() now and keeps it for the next language change.
    void set(Wording wording);
    // A language-independent text (shown as it is in every language).
    void setFixed(const QString& text);
    // Shows nothing.
    void clear();
    // How the shown message is worded (empty when none is shown).
    const Wording& wording() const { return wording_; }

private:
    void reword();

    Show show_;
    Wording wording_;
    QMetaObject::Connection languageConnection_;
};
