/*
 * Renders log values and templates, and funnels each Log call into the logger's Write. Each
 * LogValue becomes text when it is built, so RenderMessage only substitutes strings.
 */
#include "services/Logger.h"

namespace VeyraKeyManager::Core::Services {

LogValue::LogValue(std::string name, std::string_view value) : Name(std::move(name)), Value(value) {}
LogValue::LogValue(std::string name, const char* value)
    : Name(std::move(name)), Value(value != nullptr ? value : "") {}
LogValue::LogValue(std::string name, const std::string& value) : Name(std::move(name)), Value(value) {}
// Booleans render as "True" and "False", not as 1 and 0.
LogValue::LogValue(std::string name, bool value) : Name(std::move(name)), Value(value ? "True" : "False") {}
LogValue::LogValue(std::string name, int value) : Name(std::move(name)), Value(std::to_string(value)) {}
LogValue::LogValue(std::string name, long value) : Name(std::move(name)), Value(std::to_string(value)) {}
LogValue::LogValue(std::string name, long long value) : Name(std::move(name)), Value(std::to_string(value)) {}

std::string LogEvent::RenderMessage() const {
    std::string out;
    out.reserve(MessageTemplate.size());
    std::size_t pos = 0;
    while (pos < MessageTemplate.size()) {
        const std::size_t open = MessageTemplate.find('{', pos);
        // An opening brace with no closing brace after it ends substitution; the rest of the
        // template, brace included, is copied as it stands.
        if (open == std::string::npos) break;
        const std::size_t close = MessageTemplate.find('}', open + 1);
        if (close == std::string::npos) break;
        out.append(MessageTemplate, pos, open - pos);
        const std::string_view name(MessageTemplate.data() + open + 1, close - open - 1);
        const LogValue* match = nullptr;
        for (const LogValue& value : Values) {
            // When names repeat, the first value with the name wins. For "Key {Path} at {Slot}"
            // with only Path = "a", the result is "Key a at {Slot}".
            if (value.Name == name) {
                match = &value;
                break;
            }
        }
        if (match != nullptr) {
            out += match->Value;
        } else {
            out.append(MessageTemplate, open, close - open + 1);
        }
        pos = close + 1;
    }
    out.append(MessageTemplate, pos, std::string::npos);
    return out;
}

std::shared_ptr<ILogger> NullLogger::Or(std::shared_ptr<ILogger> logger) {
    // Each call without a logger makes a new discarding logger.
    return logger ? std::move(logger) : std::make_shared<NullLogger>();
}

void ILogger::Log(LogLevel level, std::string_view messageTemplate, std::initializer_list<LogValue> values,
                  std::exception_ptr failure) noexcept {
    // Copying the template and values can throw, and the catch keeps that from reaching the
    // caller.
    try {
        LogEvent event;
        event.Level = level;
        event.MessageTemplate = std::string(messageTemplate);
        event.Values.assign(values.begin(), values.end());
        event.Failure = std::move(failure);
        Write(event);
    } catch (...) {
        // Logging never disturbs the operation that logs.
    }
}

}  // namespace VeyraKeyManager::Core::Services
