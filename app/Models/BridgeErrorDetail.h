#pragma once

#include <QString>

#include <optional>

class LocalizationManager;

// The error fields that every result document of the core carries, with the two
// texts the workflows show for a failed operation.
struct BridgeErrorDetail {
    QString errorCode;                       // "Ok", an error-kind name or "KestuKey"
    QString userMessage;                     // the core's own message ("" on success)
    std::optional<QString> technicalDetail;  // extra detail for a report; absent on success

    // The user message, followed on a new line by a non-empty detail (see detailSuffix()).
    QString displayMessage() const;

    // "" for the error code "Ok"; otherwise the localized text of
    // "Native.Error.<errorCode>" (the user message when the table lacks it) with the
    // same detail suffix as displayMessage(): what a page shows for a failure. For the
    // code "Unknown" whose detail names a status the table words
    // ("Native.Status.<detail>", e.g. FIDO_ERR_CHANNEL_BUSY, or FIDO_ERR_RX for an attached
    // key that did not answer), that text instead. Main thread only.
    QString localizedDisplayMessage() const;
    QString localizedDisplayMessage(const LocalizationManager& localization) const;

    bool operator==(const BridgeErrorDetail&) const = default;

    // What both texts add after the message: "" without a detail, else a line feed and the
    // detail, in parentheses unless it has parentheses of its own.
    QString detailSuffix() const;
};

// Shown for an operation whose answer the bridge could not read (a fixed text).
inline constexpr const char* kUnknownErrorText = "Unknown error";

// The failure text of an operation: the record's localizedDisplayMessage(), or the
// fixed "Unknown error" when there is no record. Main thread only.
template <typename Result>
QString localizedMessageOrUnknown(const std::optional<Result>& result) {
    return result ? result->localizedDisplayMessage() : QString::fromLatin1(kUnknownErrorText);
}
