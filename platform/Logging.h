#pragma once
// A trail for failures the code handles and goes on from. Each subsystem names one category
// ("sorvanto.cleanup", declared in its own <Subsystem>Log.h) and writes through one sink. The
// application installs a sink that hands every message to Qt's logging under the same category
// name, so QT_LOGGING_RULES (or a qtlogging.ini) switches them: debug messages are off by
// default, warnings on. Programs without Qt (the helper daemon, the atomic move tool, the test
// binaries of the core) keep the default sink, which writes warnings to standard error and
// drops debug and info messages.
//
// The core includes no Qt header, so this is the whole interface it sees.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace sorvanto::logging {

enum class Level { debug, info, warning };

// A subsystem's category: its name is a string literal that lives as long as the program.
struct Category {
    const char* name;
};

inline constexpr Category platform{"sorvanto.platform"};

struct Sink {
    // Whether a message of this level in this category would be written (checked before the
    // message is formatted).
    std::function<bool(const char* category, Level level)> enabled;
    std::function<void(const char* category, Level level, std::string_view message)> write;
};

// Installs the sink every later message goes through; a sink with an empty member restores the
// default. Safe to call from any thread, though the application does it once at start.
void installSink(Sink sink);

bool enabled(const Category& category, Level level);
void write(const Category& category, Level level, std::string_view message);

template <typename... Args>
void debug(const Category& category, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(category, Level::debug))
        write(category, Level::debug, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void info(const Category& category, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(category, Level::info)) write(category, Level::info, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void warning(const Category& category, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(category, Level::warning))
        write(category, Level::warning, fmt::format(format, std::forward<Args>(args)...));
}

// What a failure says, for a log line: what() of a standard exception, else a note that it was
// of an unknown type. describeCurrent() reads the exception being handled (inside a catch).
std::string describe(const std::exception_ptr& error);
std::string describeCurrent();

}  // namespace sorvanto::logging
