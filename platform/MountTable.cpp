#include "platform/MountTable.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/Descriptor.h"

namespace sorvanto::platform {

namespace {

bool isOctal(char c, char highest) { return c >= '0' && c <= highest; }

// mountinfo writes space, tab, line feed and backslash as a backslash and three octal digits.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1], '3') && isOctal(field[i + 2], '7') &&
            isOctal(field[i + 3], '7')) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        const std::size_t end = line.find(' ', at);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        if (stop > at) out.push_back(line.substr(at, stop - at));
        at = stop;
    }
    return out;
}

bool number(std::string_view text, unsigned& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// id parent major:minor root mount-point options [optional fields...] - type source super-options
std::optional<Mount> parseLine(std::string_view line) {
    const auto fields = words(line);
    if (fields.size() < 10) return std::nullopt;
    unsigned id = 0;
    unsigned parent = 0;
    if (!number(fields[0], id) || !number(fields[1], parent)) return std::nullopt;
    const auto colon = fields[2].find(':');
    Mount mount;
    if (colon == std::string_view::npos || !number(fields[2].substr(0, colon), mount.major) ||
        !number(fields[2].substr(colon + 1), mount.minor)) {
        return std::nullopt;
    }
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 4 != fields.size()) return std::nullopt;
    mount.root = unescape(fields[3]);
    mount.mountPoint = unescape(fields[4]);
    if (mount.root.empty() || mount.root.front() != '/' || mount.mountPoint.empty() ||
        mount.mountPoint.front() != '/') {
        return std::nullopt;
    }
    mount.options = unescape(fields[5]);
    mount.type = unescape(fields[separator + 1]);
    mount.source = unescape(fields[separator + 2]);
    mount.superOptions = unescape(fields[separator + 3]);
    return mount;
}

bool hasOption(const std::string& options, std::string_view option) {
    std::size_t at = 0;
    while (at <= options.size()) {
        const std::size_t comma = options.find(',', at);
        const std::size_t stop = comma == std::string::npos ? options.size() : comma;
        if (std::string_view(options).substr(at, stop - at) == option) return true;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return false;
}

// The live table: the mountinfo descriptor stays open, and a priority event on it says the
// table changed since it was last read.
struct LiveTable {
    std::mutex mutex;
    Descriptor file;
    std::shared_ptr<const std::vector<Mount>> table;
    std::optional<std::shared_ptr<const std::vector<Mount>>> override;

    pid_t opener = 0;

    std::shared_ptr<const std::vector<Mount>> get() {
        std::lock_guard lock(mutex);
        if (override) return *override;
        // A forked child shares the open file, and with it the kernel's note of what was last
        // seen: it opens its own, so that its polls never hide a change from the parent.
        if (!file || opener != ::getpid()) {
            file.reset(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
            opener = ::getpid();
            table.reset();
        } else if (table) {
            pollfd event{file.get(), POLLPRI, 0};
            int ready = 0;
            do {
                ready = ::poll(&event, 1, 0);
            } while (ready < 0 && errno == EINTR);
            if (ready != 0) table.reset();  // changed, or poll failed: read again
        }
        if (!table) table = std::make_shared<const std::vector<Mount>>(read());
        return table;
    }

    std::vector<Mount> read() {
        if (!file) return {};
        std::string text;
        char buffer[16384];
        off_t offset = 0;
        for (;;) {
            const ssize_t count = ::pread(file.get(), buffer, sizeof buffer, offset);
            if (count < 0) {
                if (errno == EINTR) continue;
                file.reset();  // opened again on the next call
                return {};
            }
            if (count == 0) break;
            text.append(buffer, static_cast<std::size_t>(count));
            offset += count;
        }
        return MountTable::parse(text).value_or(std::vector<Mount>{});
    }
};

LiveTable& live() {
    static LiveTable table;
    return table;
}

}  // namespace

bool Mount::isReadOnly() const { return hasOption(options, "ro") || hasOption(superOptions, "ro"); }

namespace MountTable {

std::optional<std::vector<Mount>> parse(std::string_view text) {
    std::vector<Mount> mounts;
    bool any = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        if (auto mount = parseLine(text.substr(at, stop - at))) {
            mounts.push_back(std::move(*mount));
            any = true;
        }
        at = stop + 1;
    }
    if (!any) return std::nullopt;
    return mounts;
}

std::shared_ptr<const std::vector<Mount>> current() { return live().get(); }

const Mount* holding(const std::vector<Mount>& mounts, std::string_view path) {
    const Mount* best = nullptr;
    for (const auto& mount : mounts) {
        const std::string& point = mount.mountPoint;
        const bool holds = point == "/" || (path.size() >= point.size() && path.compare(0, point.size(), point) == 0 &&
                                            (path.size() == point.size() || path[point.size()] == '/'));
        if (holds && (!best || point.size() >= best->mountPoint.size())) best = &mount;
    }
    return best;
}

TableOverride::TableOverride(std::string_view text) {
    auto table = std::make_shared<const std::vector<Mount>>(parse(text).value_or(std::vector<Mount>{}));
    std::lock_guard lock(live().mutex);
    live().override = std::move(table);
}

TableOverride::~TableOverride() {
    std::lock_guard lock(live().mutex);
    live().override.reset();
}

}  // namespace MountTable
}  // namespace sorvanto::platform
