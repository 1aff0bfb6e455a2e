/*
 * Judges whether a system path may be measured or removed, and as which kind of target. evaluate
 * first checks the spelling, then asks the file system for the entry's type, resolved form and
 * flags, and only then compares the path with the roots. Within a root the name tables and
 * isRotatedLogName decide; a path that matches no root is refused. Nothing is cached except the
 * constant tables, so each answer holds for the moment of the call.
 */
#include "privileged/SystemHelperPolicy.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "platform/FileFlags.h"

namespace sorvanto::SystemHelperPolicy {

namespace {

// toRaw and rejectionFromRaw both read this table, so a new Rejection needs a row here and a
// larger array size. Without its row it would be written as "notAllowed" and read back as that.
constexpr std::array<std::pair<Rejection, const char*>, 7> kRawValues{{
    {Rejection::notCanonical, "notCanonical"},
    {Rejection::notAllowed, "notAllowed"},
    {Rejection::protectedCache, "protectedCache"},
    {Rejection::liveLog, "liveLog"},
    {Rejection::restricted, "restricted"},
    {Rejection::missing, "missing"},
    {Rejection::wrongType, "wrongType"},
}};

// The path lies strictly below `root`.
bool below(std::string_view path, const std::string& root) {
    // The slash test keeps a neighbour out: "/Library/LogsOld/a" starts with "/Library/Logs" but
    // has 'O' where the slash must be. The length test comes first, so the index is in range and
    // at least one character follows the slash.
    return path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/';
}

}  // namespace

const std::set<std::string>& protectedCacheNames() {
    static const std::set<std::string> names = {
        "com.apple.bird",
        "CloudKit",
        "com.apple.akd",
        "com.apple.HomeKit",
        "FamilyCircle",
        "com.apple.containermanagerd",
        "com.apple.ap.adprivacyd",
        "com.apple.nsurlsessiond",
        "com.apple.CloudPhotosConfiguration",
        kApplicationIdentifier,
    };
    return names;
}

const std::set<std::string>& liveSystemLogs() {
    static const std::set<std::string> names = {"system.log", "install.log", "wifi.log", "asl.log"};
    return names;
}

const std::set<std::string>& periodicSystemLogs() {
    // These names end in ".out" or ".log", which isRotatedLogName refuses, so each has to be
    // listed in full to be accepted.
    static const std::set<std::string> names = {"daily.out",      "weekly.out",    "monthly.out",
                                                "fsck_hfs.log",   "fsck_apfs.log", "fsck_apfs_error.log",
                                                "fsck_exfat.log", "fsck_msdos.log"};
    return names;
}

const std::set<std::string>& archivedSystemLogFolders() {
    static const std::set<std::string> names = {"DiagnosticMessages", "cups"};
    return names;
}

std::string toRaw(Rejection rejection) {
    for (const auto& [value, raw] : kRawValues) {
        if (value == rejection) return raw;
    }
    return "notAllowed";
}

std::optional<Rejection> rejectionFromRaw(std::string_view raw) {
    for (const auto& [value, text] : kRawValues) {
        if (raw == text) return value;
    }
    return std::nullopt;
}

Roots Roots::under(const platform::SystemPaths& paths) {
    // A default-built Roots carries the standard paths, which are then resolved one by one under
    // the given prefix.
    const Roots standard;
    return Roots{paths.resolve(standard.coreSymbolication), paths.resolve(standard.libraryCaches),
                 paths.resolve(standard.libraryLogs), paths.resolve(standard.varLog)};
}

bool isWellFormed(std::string_view path) {
    if (path.size() < 2 || path.front() != '/' || path.size() > 1023 || path.back() == '/') return false;
    // The system calls in evaluate stop at a null character, so they would look at a shorter path
    // than the one compared with the roots.
    if (path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto piece = path.substr(start, end - start);
        // An empty piece means a doubled slash: "/a//b" yields "a", then "", and is refused.
        if (piece.empty() || piece == "." || piece == "..") return false;
        start = end + 1;
    }
    return true;
}

bool isRotatedLogName(std::string_view name) {
    for (std::string_view suffix : {".gz", ".bz2", ".xz", ".zip"}) {
        // A compressed name needs no number, only something before the suffix: "a.gz" passes and
        // ".gz" does not.
        if (name.ends_with(suffix)) return name.size() > suffix.size();
    }
    // Only the part after the last dot counts: "system.log.0" has the tail "0" and passes, while
    // "system.log" has "log" and fails. A name whose only dot is its first character, such as
    // ".1", is refused.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const auto tail = name.substr(dot + 1);
    if (tail.empty()) return false;
    for (char c : tail) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The operation is left unnamed because it plays no part: measuring and removing get the same
// answer.
Evaluation evaluate(const std::string& path, Operation, const Roots& roots) {
    if (!isWellFormed(path)) return Rejection::notCanonical;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return Rejection::missing;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return Rejection::missing;
    // A symbolic link anywhere in the path makes the resolved form differ. Where /var links to
    // /private/var, "/var/log/a.gz" is refused and only the "/private/var" spelling goes on.
    if (path != resolved.get()) return Rejection::notCanonical;
    const auto flags = FileFlags::read(path);
    if (!flags) return Rejection::missing;
    if (*flags & FileFlags::kLockingMask) return Rejection::restricted;

    const bool isFolder = S_ISDIR(info.st_mode);
    const bool isRegular = S_ISREG(info.st_mode);
    const auto slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);

    if (path == roots.coreSymbolication) return isFolder ? Evaluation(Target::cacheDirectory) : Rejection::wrongType;
    if (parent == roots.libraryCaches) {
        // Names are checked before types, so a protected name is reported as protectedCache
        // whatever kind of entry it is.
        if (protectedCacheNames().count(name) || name.starts_with(".")) return Rejection::protectedCache;
        if (isFolder) return Target::cacheDirectory;
        if (isRegular) return Target::cacheFile;
        return Rejection::wrongType;
    }
    if (below(path, roots.libraryLogs)) return isRegular ? Evaluation(Target::logFile) : Rejection::wrongType;
    if (below(path, roots.varLog)) {
        if (!isRegular) return Rejection::wrongType;
        if (parent != roots.varLog) {
            // For "cups/old/page.1" below the log root, the first piece is "cups", so the file is
            // accepted at that depth without a look at its own name.
            const auto rest = std::string_view(path).substr(roots.varLog.size() + 1);
            const auto first = rest.substr(0, rest.find('/'));
            return archivedSystemLogFolders().count(std::string(first)) ? Evaluation(Target::logFile)
                                                                        : Rejection::notAllowed;
        }
        // These names would fail the next test too, but as notAllowed; this line gives the more
        // exact reason.
        if (liveSystemLogs().count(name)) return Rejection::liveLog;
        if (isRotatedLogName(name) || periodicSystemLogs().count(name)) return Target::logFile;
        return Rejection::notAllowed;
    }
    return Rejection::notAllowed;
}

std::string requirement(const std::string& identifier, const std::string& team) {
    return "anchor apple generic and identifier \"" + identifier + "\" and certificate leaf[subject.OU] = \"" + team +
           "\" and certificate 1[field.1.2.840.113635.100.6.2.6] exists" +
           " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists";
}

}  // namespace sorvanto::SystemHelperPolicy
