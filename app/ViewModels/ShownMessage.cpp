/*
 * Keeps how a message is worded rather than its words. It calls show_ with the wording's result
 * when the wording is set, and again on each language change. clear drops the wording, so later
 * language changes show nothing.
 */
#include "ViewModels/ShownMessage.h"

#include "Localization/LocalizationManager.h"

#include <utility>

ShownMessage::ShownMessage(QObject* owner, Show show) : show_(std::move(show)) {
    languageConnection_ = QObject::connect(
        &LocalizationManager::shared(), &LocalizationManager::languageChanged, owner, [this] { reword(); });
}

ShownMessage::~ShownMessage() {
    // The connection lives as long as owner, so it is cut here; the lambda, which captures this,
    // then never runs after destruction.
    QObject::disconnect(languageConnection_);
}

void ShownMessage::set(Wording wording) {
    wording_ = std::move(wording);
    reword();
}

void ShownMessage::setFixed(const QString& text) {
    set([text] { return text; });
}

void ShownMessage::clear() {
    wording_ = {};
    show_(std::nullopt);
}

void ShownMessage::reword() {
    if (wording_) show_(wording_());
}
