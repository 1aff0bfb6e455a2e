/*
 * Answers small questions about paths, files and rule matches for the collectors, keeping no state
 * between calls. The path helpers work on text alone and build on each other, while the file tests
 * ask the system and turn a failed query into a plain no or an empty result. Rule matching and the
 * privacy check read their rules, home and access flag from the engine passed in.
 */
#include "modules/protection/collectors/CollectorSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdint>

#include "modules/protection/engine/ThreatPaths.h"
#include "platform/Localization.h"
#include "platform/PropertyListFile.h"

namespace sorvanto::ThreatCollectors::support {

using platform::codesign::PropertyList;

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool exists(const std::string& path) {
    // A link whose target is gone still exists by this test.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool isProgramFile(const std::string& path) {
    if (!isExecutable(path)) return false;
    // O_NONBLOCK: a FIFO swapped in after the check must not hang the walk.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    std::array<unsigned char, 4> head{};
    // Type and content are both read from the open descriptor, so they describe the same file even
    // if the path is replaced meanwhile.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Anything but a regular file leaves -1 here and, after the close, fails the length test
    // below.
    const ssize_t got = regular ? ::pread(fd, head.data(), head.size(), 0) : -1;
    ::close(fd);
    // Two bytes are enough for "#!"; the other headers need all four.
    if (got < 2) return false;
    if (head[0] == '#' && head[1] == '!') return true;
    if (got < 4) return false;
    if (head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
    // The bytes are joined in file order whatever the machine's own order, which is why both
    // orders are listed: a file starting CF FA ED FE gives 0xCFFAEDFE.
    const std::uint32_t big = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                              (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
    // Mach-O thin (32/64 bit, either byte order) and universal headers.
    for (std::uint32_t magic :
         {0xFEEDFACEu, 0xCEFAEDFEu, 0xFEEDFACFu, 0xCFFAEDFEu, 0xCAFEBABEu, 0xBEBAFECAu, 0xCAFEBABFu, 0xBFBAFECAu}) {
        if (big == magic) return true;
    }
    return false;
}

bool parentIsReadOnly(const std::string& path) {
    const std::string parent = parentFolder(path);
    const std::string folder = parent.empty() ? "/" : parent;
    if (::access(folder.c_str(), W_OK) != 0) return true;
    // In a folder with the sticky bit only the entry's owner, the folder's owner and an
    // administrator may remove or rename the entry.
    struct stat folderStatus {};
    struct stat entryStatus {};
    const uid_t user = ::geteuid();
    // Root is exempt from the sticky rule. A failed status query makes the answer false, so the
    // entry then counts as removable.
    return user != 0 && ::lstat(folder.c_str(), &folderStatus) == 0 && (folderStatus.st_mode & S_ISVTX) != 0 &&
           folderStatus.st_uid != user && ::lstat(path.c_str(), &entryStatus) == 0 && entryStatus.st_uid != user;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    // "/a" has the parent "/", not an empty text; a bare name such as "a" has "".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lowerExtension(const std::string& path) {
    const std::string name = lastComponent(path);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".profile" gives "", "a.tar.GZ" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot + 1);
    // tolower is undefined for negative values, which bytes above 127 can be as plain char.
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

std::string displayFolder(const std::string& path, const std::string& home) {
    std::string folder = parentFolder(path);
    // By whole components: a sibling such as "/home/user2" is not inside "/home/user".
    const bool inHome =
        !home.empty() && startsWith(folder, home) && (folder.size() == home.size() || folder[home.size()] == '/');
    if (inHome) folder = "~" + folder.substr(home.size());
    return folder;
}

bool mayRead(const ThreatEngine& engine, const std::string& path) {
    return engine.fullDiskAccess || !ThreatPaths::isPrivacyProtected(path, engine.home);
}

std::vector<ThreatMatch> commandMatches(const ThreatEngine& engine, const std::string& text) {
    std::vector<ThreatMatch> matches;
    if (text.empty()) return matches;
    for (const auto& rule : engine.rules.commandRules) {
        // A rule without patterns is skipped instead of matching everything.
        if (!rule.patterns || !rule.patterns->matches(text)) continue;
        std::string lower = rule.name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        matches.push_back({rule.name, rule.kind, ThreatSource::localRule, rule.severity, tr("Command line: ") + lower});
    }
    return matches;
}

std::optional<std::string> bundleIdentifier(const std::string& bundle) {
    const auto plist = platform::PropertyListFile::read(bundle + "/Contents/Info.plist");
    if (!plist || !PropertyList::isDictionary(plist->root())) return std::nullopt;
    return PropertyList::string(PropertyList::item(plist->root(), "CFBundleIdentifier"));
}

}  // namespace sorvanto::ThreatCollectors::support
