#include "ui/kit/LocationChoices.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/Localization.h"

namespace sorvanto::LocationChoices {
namespace {

// mountinfo escapes space, tab, newline and backslash as three octal digits.
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1, field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool underBrowsableFolder(const std::string& mountPoint) {
    for (std::string_view prefix : {"/Volumes/", "/media/", "/run/media/", "/mnt/"}) {
        if (mountPoint.size() > prefix.size() && mountPoint.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

bool pseudoFileSystem(const std::string& type) {
    static const std::set<std::string> pseudo{
        "proc", "sysfs", "tmpfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "autofs", "squashfs", "mqueue",
        "debugfs", "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl", "hugetlbfs", "binfmt_misc",
        "efivarfs", "ramfs", "rpc_pipefs", "nsfs", "fuse.portal", "fuse.gvfsd-fuse",
    };
    return pseudo.count(type) > 0;
}

std::string lastComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

std::vector<std::string> folderShortcuts(const std::string& home) {
    std::vector<std::string> folders{home};
    const std::string base = home.size() > 1 && home.back() == '/' ? home.substr(0, home.size() - 1) : home;
    for (const char* name : {"Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures"}) {
        folders.push_back(base + "/" + name);
    }
    return folders;
}

std::optional<std::vector<std::string>> volumesFromMountInfo(std::string_view mountInfo) {
    std::vector<std::string> volumes{"/"};
    std::istringstream lines{std::string(mountInfo)};
    std::string line;
    bool sawMount = false;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::vector<std::string> parts;
        for (std::string part; fields >> part;) parts.push_back(part);
        const auto separator = std::find(parts.begin(), parts.end(), "-");
        if (parts.size() < 5 || separator == parts.end() || separator + 1 == parts.end()) return std::nullopt;
        sawMount = true;
        const std::string mountPoint = unescape(parts[4]);
        const std::string& type = *(separator + 1);
        if (!underBrowsableFolder(mountPoint) || pseudoFileSystem(type)) continue;
        if (lastComponent(mountPoint).rfind('.', 0) == 0) continue;
        if (std::find(volumes.begin(), volumes.end(), mountPoint) == volumes.end()) volumes.push_back(mountPoint);
    }
    if (!sawMount) return std::nullopt;
    return volumes;
}

std::vector<std::string> mountedVolumes(const std::function<std::optional<std::string>()>& read) {
    if (const auto text = read()) {
        if (auto volumes = volumesFromMountInfo(*text)) return *volumes;
    }
    return {"/"};
}

std::vector<std::string> mountedVolumes() {
    return mountedVolumes([]() -> std::optional<std::string> {
        std::ifstream file("/proc/self/mountinfo");
        if (!file) return std::nullopt;
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    });
}

std::string displayName(const std::string& path) {
    if (path.empty()) return path;
    if (path.find_first_not_of('/') == std::string::npos) return tr("Startup Disk");
    return lastComponent(path);
}

std::string iconSymbol(const std::string& path, const std::string& home, const std::vector<std::string>& volumes) {
    if (path == home) return "house.fill";
    if (path.find_first_not_of('/') == std::string::npos) return "internaldrive.fill";
    if (std::find(volumes.begin(), volumes.end(), path) != volumes.end()) return "externaldrive.fill";
    return "folder.fill";
}

}  // namespace sorvanto::LocationChoices
