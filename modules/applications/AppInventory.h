#pragma once
// Reading installed application bundles into InstalledApp records, and the scan that turns
// discovered bundle paths into the inventory. Reading only reads: a bundle's property list, a
// few files and folders inside it, its code-signing entitlements and its metadata-index
// entry. Nothing is launched or written. Stateless; every operation may run on any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/records/InstalledApp.h"
#include "platform/Dates.h"

namespace sorvanto::AppInventory {

// The system facts a load asks for beside the bundle's own files. Tests copy live() and
// replace members.
struct Runtime {
    // The metadata index's last-used date of a path.
    std::function<std::optional<Date>(const std::string& path)> lastUsedDate;
    // The BSD file flags of a path, a final link not followed; nothing when it cannot be read.
    std::function<std::optional<std::uint32_t>(const std::string& path)> fileFlags;
    // The application groups of the code signature of a bundle.
    std::function<std::set<std::string>(const std::string& path)> applicationGroups;

    static Runtime live();
};

// The name of the framework bundle of the self-update framework that keeps its feed and
// settings under the "SUFeedURL" and "SUDefaultsDomain" keys.
inline constexpr const char* kSelfUpdateFrameworkName = "Sparkle.framework";

// Info.plist files larger than this are not read.
inline constexpr std::size_t kInfoPlistLimit = 2097152;

// The record of the bundle at `path` (kept exactly as given), or nothing when no bundle or no
// identifier can be read there.
std::optional<InstalledApp> load(const std::string& path, const Runtime& runtime);
std::optional<InstalledApp> load(const std::string& path);

// The metadata index's last-used date of a path.
std::optional<Date> lastUsedDate(const std::string& path);

// The identifiers of the bundles (".app", ".xpc", ".appex") lying directly in, or one folder
// below, the application's Contents/Library/LoginItems, Contents/XPCServices,
// Contents/PlugIns, Contents/Extensions and Contents/Helpers. Found bundles are not entered.
std::set<std::string> relatedBundleIDs(const std::string& path);

// The records of the bundles at `paths`: system applications through the system-application
// cache, virtual-machine and web-application shims and repeated paths dropped, sorted by name
// as the file manager sorts (case-insensitive, numbers by value), equal names in input order.
std::vector<InstalledApp> scan(const std::vector<std::string>& paths, const Runtime& runtime);
std::vector<InstalledApp> scan(const std::vector<std::string>& paths);

// One string per application folder reachable from "/Applications" and the home's
// Applications folder: the path, a NUL and its identity and modification time, or "missing".
// Adding, removing or renaming a bundle anywhere the discovery walk reaches changes it.
std::vector<std::string> foldersFingerprint(const std::string& home);

// Whether `a` sorts before `b` by the file manager's name order.
bool finderOrderLess(const std::string& a, const std::string& b);

// The system applications folder under the current system root, with a trailing "/".
std::string systemApplicationsPrefix();

}  // namespace sorvanto::AppInventory
