#pragma once
// The caches of a few named applications whose cache folders also hold what must stay (saved
// music, synced files, staged installers, downloaded dependencies, chat media): only the folders
// listed here are offered, each item carrying its cleaning policy in its tags and reason. Each
// operation is one row of the System Junk scan and gives one group, empty or not.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "model/records/InstalledApp.h"
#include "modules/cleanup/CacheFolderRules.h"

namespace sorvanto::SpecialCacheScanner {

enum class Policy { spotify, dropbox, appStore, gradle };

// The name used in tags ("cache-policy:<name>") and group ids ("<name>Caches").
std::string name(Policy policy);
std::string title(Policy policy);
const std::set<std::string>& bundleIDs(Policy policy);
std::string selectionReason(Policy policy, bool running);

// The browser-engine cache folders the Spotify, Dropbox and App Store policies remove.
const std::vector<std::string>& browserLeaves();

// A base folder and the relative paths below it that are offered.
struct Base {
    std::string folder;
    std::vector<std::string> leaves;
};

CleanGroup spotifyCaches(const ScanContext& context, const std::vector<InstalledApp>& apps);
CleanGroup appStoreCaches(const ScanContext& context, const std::vector<InstalledApp>& apps);
CleanGroup group(Policy policy, const ScanContext& context, const std::vector<InstalledApp>& apps,
                 const std::vector<Base>& bases);
// One policy item for a folder inside `root`; `size` absent: measured.
std::optional<CleanItem> item(const std::string& path, const std::string& root, Policy policy,
                              const ScanContext& context, const std::vector<InstalledApp>& apps,
                              std::optional<std::int64_t> size);

// The dependency, transform, build and version caches of the build tool in ~/.gradle/caches.
// When ~/.gradle is a link, it is searched only when its caches folder carries the cache tag,
// and its items name the real folders (the link resolved once, here), with the real caches
// folder as their allowed root: a link re-pointed after the scan then leads the removal nowhere.
CleanGroup gradleCaches(const ScanContext& context);
// Whether the folder holds a "CACHEDIR.TAG" (a regular file, under 4 KiB) that starts with the
// cache-directory signature line.
bool isTaggedGradleCache(const std::string& folder);
// The same test for any folder: the folder marks itself as a cache that can be recreated.
bool hasCacheTag(const std::string& folder);

// The media the chat application downloads, per account; `fullDiskAccess` absent: probed.
CleanGroup telegramMedia(const ScanContext& context, std::optional<bool> fullDiskAccess);

}  // namespace sorvanto::SpecialCacheScanner
