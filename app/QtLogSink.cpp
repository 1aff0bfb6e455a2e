/*
 * Carries log calls into Qt through two callbacks, one that tells whether a level is enabled and
 * one that writes a message. Both find their Qt category by name in a single process-wide table,
 * which creates a category on first use and never removes it.
 */
#include "app/QtLogSink.h"

#include <QMessageLogger>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sorvanto {

Q_LOGGING_CATEGORY(appLog, "sorvanto.app", QtInfoMsg)

namespace QtLogSink {
namespace {

struct Categories {
    std::mutex lock;
    // Keyed by name; the map's nodes never move, so each category keeps its name's storage.
    std::map<std::string, std::unique_ptr<QLoggingCategory>, std::less<>> byName;
};

Categories& categories() {
    static Categories instance;
    return instance;
}

QtMsgType qtType(logging::Level level) {
    switch (level) {
        case logging::Level::debug:
            return QtDebugMsg;
        case logging::Level::info:
            return QtInfoMsg;
        case logging::Level::warning:
            return QtWarningMsg;
    }
    return QtWarningMsg;
}

}  // namespace

// The lock spans lookup and insertion, so threads that meet a new name together share one
// category. The reference stays usable after the lock is released because entries are never
// removed or replaced.
const QLoggingCategory& category(const char* name) {
    auto& all = categories();
    std::lock_guard guard(all.lock);
    auto found = all.byName.find(std::string_view(name));
    if (found == all.byName.end()) {
        // The key is stored before the category is built, because QLoggingCategory keeps the name
        // pointer it is given instead of copying the text.
        found = all.byName.emplace(name, nullptr).first;
        // Debug and lower are off until a logging rule turns them on, as for Qt's own categories
        // declared with QtInfoMsg.
        found->second = std::make_unique<QLoggingCategory>(found->first.c_str(), QtInfoMsg);
    }
    return *found->second;
}

logging::Sink make() {
    return logging::Sink{
        [](const char* name, logging::Level level) { return category(name).isEnabled(qtType(level)); },
        [](const char* name, logging::Level level, std::string_view message) {
            const QLoggingCategory& target = category(name);
            const QMessageLogger logger(nullptr, 0, nullptr, target.categoryName());
            // A string_view need not end in a null character, which %s relies on, so the text is
            // copied.
            const std::string text(message);
            switch (level) {
                case logging::Level::debug:
                    logger.debug(target, "%s", text.c_str());
                    break;
                case logging::Level::info:
                    logger.info(target, "%s", text.c_str());
                    break;
                case logging::Level::warning:
                    logger.warning(target, "%s", text.c_str());
                    break;
            }
        },
    };
}

void install() { logging::installSink(make()); }

}  // namespace QtLogSink
}  // namespace sorvanto
