#include "helperd/HelperLog.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <systemd/sd-journal.h>

namespace sorvanto::HelperDaemon {

namespace {

int priorityOf(HelperLog::Level level) {
    switch (level) {
        case HelperLog::Level::error: return LOG_ERR;
        case HelperLog::Level::notice: return LOG_NOTICE;
        case HelperLog::Level::info: return LOG_INFO;
    }
    return LOG_NOTICE;
}

const char* nameOf(HelperLog::Level level) {
    switch (level) {
        case HelperLog::Level::error: return "error";
        case HelperLog::Level::notice: return "default";
        case HelperLog::Level::info: return "info";
    }
    return "default";
}

// systemd names the journal stream it connects to standard error in JOURNAL_STREAM
// ("device:inode"); when that is our standard error, a copy there would be logged twice.
bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    if (::fstat(STDERR_FILENO, &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == device && static_cast<unsigned long long>(info.st_ino) == inode;
}

void toJournal(HelperLog::Level level, const std::string& message) {
    const std::string fields[] = {
        "MESSAGE=" + message,
        "PRIORITY=" + std::to_string(priorityOf(level)),
        "SYSLOG_IDENTIFIER=SorvantoHelper",
        std::string("SORVANTO_SUBSYSTEM=") + HelperLog::kSubsystem,
        std::string("SORVANTO_CATEGORY=") + HelperLog::kCategory,
    };
    std::vector<iovec> vector;
    for (const auto& field : fields) vector.push_back({const_cast<char*>(field.data()), field.size()});
    if (sd_journal_sendv(vector.data(), static_cast<int>(vector.size())) >= 0) return;
    // No journal: the system log, with the subsystem and category in a fixed prefix.
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("SorvantoHelper", LOG_PID | LOG_NDELAY, LOG_DAEMON); });
    ::syslog(priorityOf(level), "[%s:%s] %s", HelperLog::kSubsystem, HelperLog::kCategory, message.c_str());
}

}  // namespace

std::string HelperLog::escaped(std::string_view message) {
    std::string text;
    text.reserve(message.size());
    for (unsigned char c : message) {
        if (c < 0x20 || c == 0x7f) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            text += code;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

void HelperLog::write(Level level, std::string_view message) const {
    if (sink_) sink_(level, escaped(message));
}

HelperLog HelperLog::system() {
    const bool mirror = !standardErrorIsJournal();
    return HelperLog([mirror](Level level, const std::string& message) {
        toJournal(level, message);
        if (mirror) {
            const std::string line =
                std::string(kSubsystem) + " " + kCategory + " " + nameOf(level) + ": " + message + "\n";
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
        }
    });
}

}  // namespace sorvanto::HelperDaemon
