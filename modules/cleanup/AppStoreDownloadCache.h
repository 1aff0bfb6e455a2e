#pragma once
// The App Store's purgeable download caches: the entries its manifest ("manifest.plist" in the
// "com.apple.appstore" folder of the per-user Darwin cache folder, key "purgeables") lists as
// purgeable, offered only after proving each is a plain, private, user-owned file or tree whose
// names show no active download or installation metadata. Every item carries a proof of what
// the scan saw; the removal reads the manifest again, measures the entry again and refuses when
// anything differs. Nothing is selected automatically.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "cleaning/CleanupPreflight.h"
#include "model/CleanItem.h"
#include "model/PerformOptions.h"
#include "model/ScanContext.h"
#include "model/ScanResult.h"
#include "model/records/InstalledApp.h"

namespace sorvanto::AppStoreDownloadCache {

inline constexpr const char* kActionID = "removeAppStoreDownloadCache";
inline constexpr const char* kProofPrefix = "appstore-download-proof:";

// The system access of a scan and a removal; a Runtime made without arguments is the live one.
struct Runtime {
    // The Darwin cache folder of a home (live: DarwinUserCacheDirectory::current).
    std::function<std::optional<std::string>(const std::string& home)> cacheDirectory;
    CleanupPreflight::Runtime preflight;
    // Deletes a path or moves it to the Trash of `home` (live: the executor's removal).
    std::function<void(const std::string& path, DeletionMode mode, const std::string& home)> remove;

    Runtime();
};

// Why a removal was refused: the manifest, the cache or the entry is not what the scan proved.
class Failure : public std::runtime_error {
public:
    enum class Kind { changed };
    Failure();
    Kind kind() const { return Kind::changed; }
};

// The App Store's bundle identifiers.
const std::set<std::string>& appStoreBundleIDs();

// The group "appStoreDownloadCaches". Throws CancellationError, and ScanAccessError when the
// manifest exists but may not be read.
CleanGroup scan(const ScanContext& context, const std::vector<InstalledApp>& apps, const Runtime& runtime);

// Removes the item's one entry after proving it again; the bytes freed (0 in a dry run and when
// moving to the Trash). Throws Failure and the errors of the executor's preflight and removal.
std::int64_t perform(const CleanItem& item, const PerformOptions& options, const Runtime& runtime);

// The parts exposed for their tests.
namespace detail {
// Whether a file name shows no sign of an active download or installation metadata.
bool safeName(const std::string& name);
// The candidate as a direct child of `root`, or nothing.
std::optional<std::string> canonicalCandidate(const std::string& path, const std::string& root);
// Whether the candidate's whole tree (at most 10,000 entries) may be offered or removed.
bool safeLeaf(const std::string& path, const std::string& root, const std::string& home, const IgnoreList& ignoreList);
}  // namespace detail

}  // namespace sorvanto::AppStoreDownloadCache
