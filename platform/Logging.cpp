#include "platform/Logging.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace sorvanto::logging {
namespace {

const char* levelName(Level level) {
    switch (level) {
        case Level::debug:
            return "debug";
        case Level::info:
            return "info";
        case Level::warning:
            return "warning";
    }
    return "warning";
}

Sink defaultSink() {
    return Sink{
        [](const char*, Level level) { return level == Level::warning; },
        [](const char* category, Level level, std::string_view message) {
            // One write per line, so lines of threads logging at once do not interleave.
            const std::string line = fmt::format("{}: {}: {}\n", category, levelName(level), message);
            std::fwrite(line.data(), 1, line.size(), stderr);
        },
    };
}

struct Installed {
    std::mutex lock;
    std::shared_ptr<const Sink> sink = std::make_shared<const Sink>(defaultSink());
};

Installed& installed() {
    static Installed instance;
    return instance;
}

std::shared_ptr<const Sink> current() {
    auto& state = installed();
    std::lock_guard guard(state.lock);
    return state.sink;
}

}  // namespace

void installSink(Sink sink) {
    auto next = std::make_shared<const Sink>(sink.enabled && sink.write ? std::move(sink) : defaultSink());
    auto& state = installed();
    std::lock_guard guard(state.lock);
    state.sink = std::move(next);
}

bool enabled(const Category& category, Level level) { return current()->enabled(category.name, level); }

void write(const Category& category, Level level, std::string_view message) {
    const auto sink = current();
    if (sink->enabled(category.name, level)) sink->write(category.name, level, message);
}

std::string describe(const std::exception_ptr& error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return known.what();
    } catch (...) {
        // Only a description is asked for: whatever was thrown, the caller still holds it.
        return "an exception of an unknown type";
    }
}

std::string describeCurrent() { return describe(std::current_exception()); }

}  // namespace sorvanto::logging
