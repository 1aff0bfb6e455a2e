#pragma once
// Records of system applications kept for the rest of the process and reused while the
// application's Info.plist is unchanged, so that a repeated inventory costs one status call
// and one last-used lookup per system application.

#include <optional>
#include <string>
#include <utility>

#include "model/LockedCache.h"
#include "modules/applications/AppInventory.h"
#include "model/records/InstalledApp.h"

namespace sorvanto::SystemAppCache {

// Bundle path to (stamp of its Info.plist, record). Created empty on first use, never evicted.
using Cache = LockedCache<std::string, std::pair<std::string, InstalledApp>>;
Cache& cache();

// The stamp of the bundle's Contents/Info.plist (a link not followed): device, inode, size,
// modification seconds and nanoseconds, joined by ":"; nothing when it cannot be examined.
std::optional<std::string> stamp(const std::string& bundlePath);

// What AppInventory::load gives, from the cache while the Info.plist keeps its stamp (with a
// fresh last-used date). A failed load leaves any older entry in place.
std::optional<InstalledApp> load(const std::string& path, const AppInventory::Runtime& runtime);
std::optional<InstalledApp> load(const std::string& path);

}  // namespace sorvanto::SystemAppCache
