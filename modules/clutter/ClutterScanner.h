#pragma once
// The Clutter module's scanner: one walk of the chosen folder (or the home folder), from which
// it builds "Large & Old Files", "Duplicates", "Similar Images" and the Downloads review, in that
// order, each only when its switch is on. It removes nothing and selects nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/CloudLocations.h"
#include "model/ModuleScanner.h"
#include "model/ScanAccess.h"
#include "modules/clutter/ClutterRules.h"
#include "modules/clutter/ClutterWalk.h"
#include "modules/clutter/DuplicateFinder.h"
#include "modules/clutter/ImageQualityPolicy.h"
#include "modules/clutter/PerceptualHash.h"
#include "modules/clutter/SimilarImageFinder.h"
#include "modules/clutter/SimilarImagePreference.h"

namespace sorvanto {

// The id of the one category, without items, of a scan whose folder is not there: its title
// names the folder as missing and its note says what to do (the empty result shows both).
inline constexpr const char* kMissingFolderCategory = "missingFolder";

class ClutterScanner : public ModuleScanner {
public:
    bool includeLargeFiles = true;
    bool includeDuplicates = true;
    bool includeSimilarImages = true;
    bool includeDownloads = true;
    std::optional<std::string> downloadsRoot;  // none: the user's Downloads folder (platform/UserFolders.h)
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
    static std::string joined(const std::string& text, const std::optional<std::string>& note);

    // --- Similar images ---
    // One file of a group of similar images, as walked.
    struct FileRecord {
        std::string path;
        std::int64_t size = 0;  // allocated bytes
        std::int64_t logicalSize = 0;
        Date modified{};
        Date accessed{};
    };
    // The print that settles doubtful pairs: the picture's 32 x 32 grey grid from a thumbnail of
    // at most `maxPixelSize` pixels, less its mean and scaled to unit length. Two prints lie
    // 0 (the same picture) to 2 apart; pictures of one scene lie close.
    struct FeaturePrint {
        std::vector<float> values;
    };
    // What the similar-images step reads of the system; tests replace parts of it.
    struct ImageServices {
        std::function<std::optional<ImageFingerprint>(const std::string& path)> fingerprint;
        std::function<std::optional<FeaturePrint>(const std::string& path, int maxPixelSize)> featurePrint;
        std::function<std::optional<float>(const FeaturePrint&, const FeaturePrint&)> distance;
        std::function<std::optional<ImageQualityPolicy::Metrics>(const std::string& path)> analyze;
        // The file flags of a path without following a link; nothing when it cannot be read.
        std::function<std::optional<std::uint32_t>(const std::string& path)> flags;
        std::function<bool()> isCancelled;
        DuplicateFinder::Runtime finder = DuplicateFinder::Runtime::live();

        static ImageServices live();
    };
    static constexpr float kPrintThreshold = 0.38f;
    static constexpr int kPrintPixelSize = 1024;

    static std::optional<FeaturePrint> featurePrint(const std::string& path, int maxPixelSize);
    // Nothing when the prints cannot be compared.
    static std::optional<float> printDistance(const FeaturePrint& a, const FeaturePrint& b);
    // The doubtful pairs whose two prints lie below the threshold, in input order. Each picture
    // gets one print however many pairs name it. Throws concurrency::CancellationError once the
    // task is cancelled: no further print is made and no pair judged.
    static std::vector<SimilarImageFinder::Pair> confirmWithVision(
        const std::vector<SimilarImageFinder::Pair>& pairs, const std::vector<std::string>& paths,
        const ImageServices& services = ImageServices::live());
    // The "Similar Images" category over the walked files, or nothing.
    static std::optional<CleanCategory> similarImages(
        const std::vector<ClutterWalk::File>& files,
        const std::optional<std::vector<DuplicateFinder::DuplicateSet>>& identicalSets, const ClutterRules& rules,
        const std::string& home, const CloudLocations& cloud, const std::optional<std::string>& coverage,
        SimilarImagePreference preference, const ProgressCallback& progress,
        const ImageServices& services = ImageServices::live());
    // One group of similar images, ranked, or nothing.
    static std::optional<CleanGroup> similarImageGroup(
        const std::vector<FileRecord>& records, const std::string& home, SimilarImagePreference preference,
        const std::optional<std::map<std::string, ImageQualityPolicy::Metrics>>& measurements,
        const std::map<std::string, std::string>& identicalTo, const std::optional<CloudLocations>& cloud,
        const ImageServices& services = ImageServices::live());

    // The path with a leading home folder written as "~" (a plain character prefix test).
    static std::string tildeForm(const std::string& path, const std::string& home);

private:
    Runtime runtime_ = Runtime::live();
};

}  // namespace sorvanto
