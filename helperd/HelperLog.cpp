#include "helperd/HelperLog.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <systemd/sd-journal.h>

namespace sorvanto::HelperDaemon {

namespace {

int priorityOf(HelperLog::Level level) {
    switch (level) {
        case HelperLog::Level::error:
            return LOG_ERR;
        case HelperLog::Level::notice:
            return LOG_NOTICE;
        case HelperLog::Level::info:
            return LOG_INFO;
    }
    return LOG_NOTICE;
}

const char* nameOf(HelperLog::Level level) {
    switch (level) {
        case HelperLog::Level::error:
            return "error";
        case HelperLog::Level::notice:
            return "default";
        case HelperLog::Level::info:
            return "info";
    }
    return "default";
}

// systemd names the journal stream it connects to standard error in JOURNAL_STREAM
// ("device:inode"); when that is our standard error, a copy there would be logged twice.
bool standardErrorIsJournal() {
    // Read once at start-up, before any thread exists; nothing sets the environment later.
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    const std::string_view text(stream);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    unsigned long long device = 0, inode = 0;
    const auto number = [](std::string_view digits, unsigned long long& value) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
    };
    if (!number(text.substr(0, colon), device) || !number(text.substr(colon + 1), inode)) return false;
    struct stat info {};
    if (::fstat(STDERR_FILENO, &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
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

// One character of a message as it is logged, and how many bytes of the message it stands for.
struct Piece {
    std::string text;
    std::size_t bytes;
};

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when the
// first byte does not start one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t decode(std::string_view s, char32_t& point) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char first = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (first >= 0xc2 && first <= 0xdf) {
        length = 2;
        point = first & 0x1f;
    } else if (first >= 0xe0 && first <= 0xef) {
        length = 3;
        point = first & 0x0f;
        if (first == 0xe0) low = 0xa0;
        if (first == 0xed) high = 0x9f;
    } else if (first >= 0xf0 && first <= 0xf4) {
        length = 4;
        point = first & 0x07;
        if (first == 0xf0) low = 0x90;
        if (first == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) return 0;
        point = (point << 6) | (byte(i) & 0x3f);
    }
    return length;
}

// Characters that change how the rest of a line reads or where it ends: the C1 controls, the
// line and paragraph separators and the bidirectional marks, embeddings, overrides and isolates.
bool isHidden(char32_t point) {
    return (point >= 0x80 && point <= 0x9f) || point == 0x2028 || point == 0x2029 || point == 0x061c ||
           point == 0x200e || point == 0x200f || (point >= 0x202a && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069);
}

std::vector<Piece> pieces(std::string_view message) {
    std::vector<Piece> result;
    result.reserve(message.size());
    char code[8];
    for (std::size_t at = 0; at < message.size();) {
        const auto c = static_cast<unsigned char>(message[at]);
        if (c == '\\') {
            result.push_back({"\\\\", 1});
            ++at;
        } else if (c >= 0x20 && c < 0x7f) {
            result.push_back({std::string(1, static_cast<char>(c)), 1});
            ++at;
        } else if (c < 0x80) {
            (void)std::snprintf(code, sizeof code, "\\x%02x", c);  // 4 characters: cannot truncate
            result.push_back({code, 1});
            ++at;
        } else {
            char32_t point = 0;
            const std::size_t length = decode(message.substr(at), point);
            if (length == 0) {
                (void)std::snprintf(code, sizeof code, "\\x%02x", c);  // 4 characters: cannot truncate
                result.push_back({code, 1});
                ++at;
            } else {
                if (isHidden(point)) {
                    // Hidden points are below 0x10000: 6 characters, cannot truncate.
                    (void)std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(point));
                    result.push_back({code, length});
                } else {
                    result.push_back({std::string(message.substr(at, length)), length});
                }
                at += length;
            }
        }
    }
    return result;
}

}  // namespace

std::string HelperLog::escaped(std::string_view message) {
    const auto all = pieces(message);
    std::size_t total = 0;
    for (const auto& piece : all) total += piece.text.size();
    std::string text;
    if (total <= kMaxLength) {
        text.reserve(total);
        for (const auto& piece : all) text += piece.text;
        return text;
    }

    // The marker's number is at most as long as the message's size.
    const std::string widest = " [" + std::to_string(message.size()) + " bytes cut] ";
    const std::size_t room = kMaxLength - widest.size();
    // A quarter for the end: the outcome after the path, and the path's last names.
    const std::size_t tailRoom = room / 4, headRoom = room - tailRoom;
    std::size_t head = 0, headLength = 0, headBytes = 0;
    while (head < all.size() && headLength + all[head].text.size() <= headRoom) {
        headLength += all[head].text.size();
        headBytes += all[head].bytes;
        ++head;
    }
    std::size_t tail = all.size(), tailLength = 0, tailBytes = 0;
    while (tail > head && tailLength + all[tail - 1].text.size() <= tailRoom) {
        --tail;
        tailLength += all[tail].text.size();
        tailBytes += all[tail].bytes;
    }
    text.reserve(kMaxLength);
    for (std::size_t i = 0; i < head; ++i) text += all[i].text;
    text += " [" + std::to_string(message.size() - headBytes - tailBytes) + " bytes cut] ";
    for (std::size_t i = tail; i < all.size(); ++i) text += all[i].text;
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
