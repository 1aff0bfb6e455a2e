#pragma once
// Which system paths the helper daemon may measure and remove: the symbolication cache, the
// entries directly in /Library/Caches, files under /Library/Logs and old system logs. The same
// source is built into the application and the daemon, and both evaluate every path.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "platform/SystemPaths.h"

namespace sorvanto::SystemHelperPolicy {

enum class Rejection { notCanonical, notAllowed, protectedCache, liveLog, restricted, missing, wrongType };

std::string toRaw(Rejection rejection);
std::optional<Rejection> rejectionFromRaw(std::string_view raw);

struct Roots {
    std::string coreSymbolication = "/System/Library/Caches/com.apple.coresymbolicationd";
    std::string libraryCaches = "/Library/Caches";
    std::string libraryLogs = "/Library/Logs";
    std::string varLog = "/private/var/log";

    // The four roots under a system root prefix.
    static Roots under(const platform::SystemPaths& paths);
    bool operator==(const Roots&) const = default;
};

enum class Target { cacheDirectory, cacheFile, logFile };
enum class Operation { measurement, removal };

using Evaluation = std::variant<Target, Rejection>;

// Never throws; only reads the path's status and its resolved form.
Evaluation evaluate(const std::string& path, Operation operation, const Roots& roots);

bool isWellFormed(std::string_view path);
bool isRotatedLogName(std::string_view name);

// The name tables `evaluate` decides by. Scanners that offer items to the helper read them (and
// the roots) from here instead of keeping copies, so that the application never offers what
// the daemon, built from this same source, refuses.
// Entries directly in the caches root that are never touched.
const std::set<std::string>& protectedCacheNames();
// Logs directly in the system log root that are still being written.
const std::set<std::string>& liveSystemLogs();
// Logs directly in the system log root that may go although their names are not rotated ones.
const std::set<std::string>& periodicSystemLogs();
// Folders in the system log root whose files may go at any depth.
const std::set<std::string>& archivedSystemLogFolders();

// The signing requirement with which the application and the daemon pin each other.
std::string requirement(const std::string& identifier, const std::string& team);

inline constexpr const char* kApplicationIdentifier = "com.quendrel.Sorvanto";
inline constexpr const char* kHelperIdentifier = "com.quendrel.Sorvanto.Helper";

}  // namespace sorvanto::SystemHelperPolicy
