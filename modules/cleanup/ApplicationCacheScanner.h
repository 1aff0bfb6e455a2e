#pragma once
// The caches applications keep outside the user's Caches folder: the Caches folder inside every
// sandbox container, the "Cache" folder of Electron applications' support folders, and the
// per-user Darwin cache folder. Each operation gives one group of the System Junk scan; the items
// carry the bundle identifiers of the applications that may hold them, for the smart selection.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/CleanItem.h"
#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "model/records/InstalledApp.h"
#include "modules/cleanup/CacheFolderRules.h"

namespace sorvanto::ApplicationCacheScanner {

// The folder names the Electron task looks for in a support folder. Only the main "Cache": the
// other browser-engine caches are left to the special-cache rows.
inline constexpr std::array<std::string_view, 1> cleanupElectronCacheFolderNames = {"Cache"};

// Throw CancellationError when the task is cancelled, ScanAccessError for a folder that exists
// and cannot be listed; everything else that does not qualify is left out silently.
CleanGroup sandboxCaches(const ScanContext& context, const std::vector<InstalledApp>& apps);
CleanGroup electronCaches(const ScanContext& context, const std::vector<InstalledApp>& apps, bool includeContainers);
// `cacheRoot` absent: the current user's Darwin cache folder.
CleanGroup darwinUserCaches(const ScanContext& context, const std::vector<InstalledApp>& apps,
                            const std::optional<std::string>& cacheRoot);

// Whether an application's display name may stand as one path component: not empty, not "." or
// "..", and without "/" or NUL. The name comes from the bundle's Info.plist, which anyone can
// write.
bool isSafePathComponent(const std::string& name);

}  // namespace sorvanto::ApplicationCacheScanner
