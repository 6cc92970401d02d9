#pragma once

#include <concepts>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace pexil::platform {

enum class LogLevel { debug, info, notice, error, fault };

std::string_view rawValue(LogLevel level);

/// One finished log line, private values already replaced.
struct LogRecord {
    std::string_view subsystem;
    std::string_view category;
    LogLevel level;
    std::string_view message;
};

/// Where log lines go. Called from any thread, possibly several at once.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

/// Routes every Logger of the process to `sink`; nullptr restores the system log (syslog, and standard error
/// when it is a terminal). Returns the sink installed before, nullptr for the system log.
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

namespace detail {
/// The system log: syslog(3), and a copy of each line to `terminal` when that descriptor is a terminal. The
/// process's own is made with standard error; tests make one with a terminal of their own.
std::shared_ptr<LogSink> makeSystemLogSink(int terminal);
} // namespace detail

struct Private;

/// A value to put in a log message, as text.
class LogValue {
public:
    LogValue(std::string_view text)
        : text_(text)
    {
    }
    LogValue(const std::string& text)
        : text_(text)
    {
    }
    LogValue(const char* text)
        : text_(text != nullptr ? text : "(null)")
    {
    }
    template <std::integral T>
    requires(!std::same_as<T, bool>) LogValue(T number)
        : text_(std::to_string(number))
    {
    }
    LogValue(bool flag)
        : text_(flag ? "true" : "false")
    {
    }
    LogValue(double number);
    LogValue(const Private& value);

    const std::string& text() const { return text_; }
    bool isPrivate() const { return isPrivate_; }

private:
    std::string text_;
    bool isPrivate_ = false;
};

/// Marks a value that must not reach the log: it is written as "<private>".
struct Private {
    template <typename T>
    explicit Private(const T& hidden)
        : value(hidden)
    {
    }
    LogValue value;
};

inline LogValue::LogValue(const Private& value)
    : LogValue(value.value)
{
    isPrivate_ = true;
}

/// Writes messages of one subsystem and category. Messages use {fmt} replacement fields ("{}", "{0}"), each
/// value formatted as its text:
///
///     logger.info("connected to {} over {}", Private(deviceName), transport);
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    template <typename... Values> void debug(std::string_view format, const Values&... values) const
    {
        log(LogLevel::debug, format, { LogValue(values)... });
    }
    template <typename... Values> void info(std::string_view format, const Values&... values) const
    {
        log(LogLevel::info, format, { LogValue(values)... });
    }
    template <typename... Values> void notice(std::string_view format, const Values&... values) const
    {
        log(LogLevel::notice, format, { LogValue(values)... });
    }
    template <typename... Values> void error(std::string_view format, const Values&... values) const
    {
        log(LogLevel::error, format, { LogValue(values)... });
    }
    template <typename... Values> void fault(std::string_view format, const Values&... values) const
    {
        log(LogLevel::fault, format, { LogValue(values)... });
    }

    /// A malformed `format` is written as is, followed by the formatting error, rather than lost.
    void log(LogLevel level, std::string_view format, std::initializer_list<LogValue> values) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace pexil::platform
