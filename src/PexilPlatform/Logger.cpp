#include "PexilPlatform/Logger.h"

#include <fmt/args.h>
#include <fmt/format.h>
#include <mutex>
#include <syslog.h>
#include <unistd.h>
#include <utility>

namespace pexil::platform {

namespace {

constexpr std::string_view privateMarker = "<private>";

int syslogPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return LOG_DEBUG;
    case LogLevel::info:
        return LOG_INFO;
    case LogLevel::notice:
        return LOG_NOTICE;
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::fault:
        return LOG_CRIT;
    }
    return LOG_ERR;
}

/// The name syslog(3) was opened with: the first subsystem that logs, for the life of the process (syslog keeps the
/// pointer, so the string is never freed).
const std::string& syslogIdent(std::string_view firstSubsystem)
{
    static std::once_flag opened;
    static const std::string* ident = nullptr;
    std::call_once(opened, [&] {
        ident = new std::string(firstSubsystem);
        ::openlog(ident->c_str(), LOG_PID, LOG_USER);
    });
    return *ident;
}

/// syslog(3) under the first subsystem that logs, mirrored to a terminal for someone watching it.
class SystemLogSink : public LogSink {
public:
    explicit SystemLogSink(int terminal)
        : terminal_(::isatty(terminal) == 1 ? terminal : -1)
    {
    }

    void write(const LogRecord& record) override
    {
        // syslog names the process by the first subsystem; other subsystems name themselves in the line.
        const std::string& ident = syslogIdent(record.subsystem);
        auto source = record.subsystem == ident ? std::string(record.category)
                                                : fmt::format("{}/{}", record.subsystem, record.category);
        auto line = fmt::format("[{}] {}: {}", source, rawValue(record.level), record.message);
        ::syslog(syslogPriority(record.level), "%s", line.c_str());
        if (terminal_ >= 0) {
            auto terminalLine = fmt::format(
                "{}[{}] {}: {}\n", record.subsystem, record.category, rawValue(record.level), record.message);
            // One write per line keeps lines of concurrent threads whole; a failing terminal has nowhere to report.
            [[maybe_unused]] auto ignored = ::write(terminal_, terminalLine.data(), terminalLine.size());
        }
    }

private:
    int terminal_;
};

std::mutex sinkMutex;

std::shared_ptr<LogSink>& installedSink()
{
    // Never destroyed, like the system sink below.
    static auto& sink = *new std::shared_ptr<LogSink>();
    return sink;
}

std::shared_ptr<LogSink> activeSink()
{
    // Never destroyed: threads may still log while the process exits.
    static auto& systemSink = *new std::shared_ptr<LogSink>(detail::makeSystemLogSink(STDERR_FILENO));
    std::lock_guard lock(sinkMutex);
    return installedSink() ? installedSink() : systemSink;
}

} // namespace

std::string_view rawValue(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::notice:
        return "notice";
    case LogLevel::error:
        return "error";
    case LogLevel::fault:
        return "fault";
    }
    return "unknown";
}

std::shared_ptr<LogSink> detail::makeSystemLogSink(int terminal)
{
    return std::make_shared<SystemLogSink>(terminal);
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink)
{
    std::lock_guard lock(sinkMutex);
    return std::exchange(installedSink(), std::move(sink));
}

LogValue::LogValue(double number)
    : text_(fmt::format("{}", number))
{
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem))
    , category_(std::move(category))
{
}

void Logger::log(LogLevel level, std::string_view format, std::initializer_list<LogValue> values) const
{
    fmt::dynamic_format_arg_store<fmt::format_context> arguments;
    arguments.reserve(values.size(), 0);
    for (const auto& value : values)
        arguments.push_back(value.isPrivate() ? privateMarker : std::string_view(value.text()));
    std::string message;
    try {
        message = fmt::vformat(format, arguments);
    } catch (const fmt::format_error& error) {
        message = fmt::format("{} (malformed log message: {})", format, error.what());
    }
    activeSink()->write(LogRecord { subsystem_, category_, level, message });
}

} // namespace pexil::platform
