#pragma once
// The Clutter module's scanner: one walk of the chosen folder (or the home folder), from which
// it builds "Large & Old Files", "Duplicates", "Similar Images" and the Downloads review, in that
// order, each only when its switch is on. It removes nothing and selects nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/CloudLocations.h"
#include "model/ModuleScanner.h"
#include "model/ScanAccess.h"
#include "modules/clutter/ClutterRules.h"
#include "modules/clutter/ClutterWalk.h"
#include "modules/clutter/DuplicateFinder.h"

namespace sorvanto {

// Which of several similar images is recommended.
enum class SimilarImagePreference { quality, original, edited };
std::string toRaw(SimilarImagePreference preference);

class ClutterScanner : public ModuleScanner {
public:
    bool includeLargeFiles = true;
    bool includeDuplicates = true;
    bool includeSimilarImages = true;
    bool includeDownloads = true;
    std::optional<std::string> downloadsRoot;  // none: the home folder's Downloads
    SimilarImagePreference similarImagePreference = SimilarImagePreference::quality;
    DuplicateFinder::Scope duplicateScope = DuplicateFinder::Scope::everywhere;
    bool includeDownloadSources = true;

    // What a scan asks of the system, and the stages that plug in beside the file categories.
    struct Runtime {
        std::function<ScanAccess()> access;
        std::function<CloudLocations(const std::string& home, bool detectSyncedFolders)> cloud;
        ClutterWalk::FlagsProbe walkFlags;
        DuplicateFinder::Runtime finder = DuplicateFinder::Runtime::live();
        // The similar-images stage: the walked files, the identical sets (none when duplicates
        // are off), the rules, home, cloud, coverage note and progress; its category or none.
        std::function<std::optional<CleanCategory>(
            const std::vector<ClutterWalk::File>&, const std::optional<std::vector<DuplicateFinder::DuplicateSet>>&,
            const ClutterRules&, const std::string& home, const CloudLocations&,
            const std::optional<std::string>& coverage, SimilarImagePreference, const ProgressCallback&)>
            similarImages;
        // The Downloads review of a folder: folder, home, ignore list, whether to read the
        // download sources, access; its category or none.
        std::function<std::optional<CleanCategory>(const std::string& folder, const std::string& home,
                                                   const IgnoreList&, bool readSources, const ScanAccess&)>
            downloadsReview;
        // The current date and time.
        std::function<Date()> now;

        static Runtime live();
    };

    ClutterScanner() = default;
    explicit ClutterScanner(Runtime runtime) : runtime_(std::move(runtime)) {}

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    // --- Large and old files, kinds, coverage ---
    static constexpr std::int64_t kLargeFileThreshold = 52'428'800;
    static std::optional<CleanCategory> largeFiles(const std::vector<ClutterWalk::File>& files,
                                                   const std::vector<ClutterWalk::Package>& packages,
                                                   const std::string& home, const CloudLocations& cloud,
                                                   const std::optional<std::string>& coverage, Date now);
    // One of `kinds()` for a path, from its extension.
    static std::string kind(const std::string& path);
    static std::string kindTitle(const std::string& kind);
    static std::string kindSymbol(const std::string& kind);
    static const std::vector<std::string>& kinds();
    static const ClutterRules::NameSet& imageExtensions();
    static std::optional<std::string> coverageNote(const ClutterWalk::Result& walk);

    // --- Duplicates ---
    static std::optional<CleanCategory> duplicates(const std::vector<DuplicateFinder::DuplicateSet>& sets,
                                                   const std::string& home, const CloudLocations& cloud,
                                                   const std::optional<std::string>& coverage);
    static std::optional<CleanGroup> duplicateGroup(const DuplicateFinder::DuplicateSet& set, const std::string& home,
                                                    const CloudLocations& cloud);
    // SHA-256 digests of a file's head and tail, and of its whole content (lower-case
    // hexadecimal); nothing when the file is cloud-only, unreadable or the work was cancelled.
    static std::optional<std::string> quickHash(const std::string& path, const std::function<bool()>& isCancelled);
    static std::optional<std::string> fullHash(const std::string& path, const std::function<bool()>& isCancelled);
    static std::string joined(const std::string& text, const std::optional<std::string>& note);

    // The path with a leading home folder written as "~" (a plain character prefix test).
    static std::string tildeForm(const std::string& path, const std::string& home);

private:
    Runtime runtime_ = Runtime::live();
};

}  // namespace sorvanto
