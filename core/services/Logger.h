// Log events of the key-management services: a level, a message template with
// named placeholders in braces ("{Path}"), the named values and, optionally, the
// failure that caused the event. PINs are never passed to a logger.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace VeyraKeyManager::Core::Services {

enum class LogLevel { Debug, Information, Warning, Error };

// One named value of a log event, already rendered as text.
struct LogValue {
    LogValue(std::string name, std::string_view value);
    LogValue(std::string name, const char* value);
    LogValue(std::string name, const std::string& value);
    LogValue(std::string name, bool value);
    LogValue(std::string name, int value);
    LogValue(std::string name, long value);
    LogValue(std::string name, long long value);

    std::string Name;
    std::string Value;
};

struct LogEvent {
    LogLevel Level = LogLevel::Debug;
    std::string MessageTemplate;
    std::vector<LogValue> Values;
    std::exception_ptr Failure;  // null when no failure is attached

    // The template with every "{Name}" replaced by its value; unknown names stay as they are.
    std::string RenderMessage() const;
};

class ILogger {
public:
    virtual ~ILogger() = default;

    // Receives one event; must not throw.
    virtual void Write(const LogEvent& event) noexcept = 0;

    // Convenience: builds the event and hands it to Write. Never throws.
    void Log(LogLevel level, std::string_view messageTemplate, std::initializer_list<LogValue> values = {},
             std::exception_ptr failure = nullptr) noexcept;
};

// The logger the exported functions wire: every event is dropped.
class NullLogger final : public ILogger {
public:
    void Write(const LogEvent&) noexcept override {}

    // The given logger, or a discarding one when none is given.
    static std::shared_ptr<ILogger> Or(std::shared_ptr<ILogger> logger);
};

}  // namespace VeyraKeyManager::Core::Services
