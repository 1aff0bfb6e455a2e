#include "model/VolumeInfo.h"

#include <dirent.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/Utf8.h"

namespace sorvanto {

namespace {

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// "/a/b/" is "b", "/" is "/".
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The mount table writes space, tab, line feed and backslash as "\ooo" octal escapes.
std::string unescapeMountField(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto octal = [&](std::size_t at, char highest) { return field[at] >= '0' && field[at] <= highest; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Device links name labels with "\xNN" escapes for bytes outside a safe set ("\x20" a space).
std::string unescapeLabel(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hexValue(name[i + 2]) >= 0 &&
            hexValue(name[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexValue(name[i + 2]) * 16 + hexValue(name[i + 3])));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

bool holds(const std::string& mountPoint, const std::string& path) {
    if (mountPoint == "/") return true;
    return path.size() >= mountPoint.size() && path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

std::optional<std::string> labelOf(const std::string& source, const std::string& labelsFolder) {
    auto device = realPath(source);
    if (!device) return std::nullopt;
    struct CloseFolder {
        void operator()(DIR* folder) const { ::closedir(folder); }
    };
    std::unique_ptr<DIR, CloseFolder> folder(::opendir(labelsFolder.c_str()));
    if (!folder) return std::nullopt;
    while (struct dirent* entry = ::readdir(folder.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (realPath(labelsFolder + "/" + name) == device) return unescapeLabel(name);
    }
    return std::nullopt;
}

std::int64_t bytesOf(std::uint64_t blocks, std::uint64_t blockSize) {
    unsigned __int128 bytes = static_cast<unsigned __int128>(blocks) * blockSize;
    constexpr auto kMost = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > kMost ? kMost : bytes);
}

std::optional<VolumeInfo::ResourceValues> liveResourceValues(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    VolumeInfo::ResourceValues values;
    values.totalCapacity = bytesOf(info.f_blocks, info.f_frsize);
    values.availableCapacity = bytesOf(info.f_bavail, info.f_frsize);
    if (auto resolved = realPath(path)) {
        std::ifstream in("/proc/self/mountinfo");
        std::ostringstream table;
        table << in.rdbuf();
        values.volumeName = VolumeInfo::volumeName(*resolved, table.str(), "/dev/disk/by-label");
    }
    return values;
}

}  // namespace

VolumeInfo::Runtime VolumeInfo::Runtime::live() { return Runtime{liveResourceValues}; }

std::optional<VolumeInfo> VolumeInfo::of(const std::string& url) { return of(url, Runtime::live()); }

std::optional<VolumeInfo> VolumeInfo::of(const std::string& url, const Runtime& runtime) {
    auto values = runtime.resourceValues(url);
    if (!values || !values->totalCapacity) return std::nullopt;
    VolumeInfo info;
    info.url = url;
    info.total = *values->totalCapacity;
    info.available = values->availableCapacity.value_or(0);
    if (values->localizedName) {
        info.name = *values->localizedName;
    } else if (values->volumeName) {
        info.name = *values->volumeName;
    } else {
        info.name = lastPathComponent(url);
    }
    info.availableForImportantUsage = values->availableCapacityForImportantUsage.value_or(info.available);
    return info;
}

std::optional<std::string> VolumeInfo::volumeName(const std::string& resolvedPath, std::string_view mountInfo,
                                                  const std::string& labelsFolder) {
    // The deepest mount point holding the path; of equal ones the later mount, which covers
    // the earlier.
    std::optional<std::string> bestMountPoint;
    std::string bestSource;
    std::istringstream lines{std::string(mountInfo)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        // id parent major:minor root mount-point options [optional fields] - type source options
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        if (fields.size() < 5 || separator + 2 >= fields.size()) continue;
        std::string mountPoint = unescapeMountField(fields[4]);
        if (!holds(mountPoint, resolvedPath)) continue;
        if (!bestMountPoint || mountPoint.size() >= bestMountPoint->size()) {
            bestMountPoint = mountPoint;
            bestSource = unescapeMountField(fields[separator + 2]);
        }
    }
    if (!bestMountPoint) return std::nullopt;
    if (auto label = labelOf(bestSource, labelsFolder); label && !label->empty()) return repairUtf8(*label);
    if (*bestMountPoint == "/") return std::nullopt;
    return repairUtf8(lastPathComponent(*bestMountPoint));
}

}  // namespace sorvanto
