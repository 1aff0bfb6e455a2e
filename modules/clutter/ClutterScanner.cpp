/*
 * Runs the clutter scan from the first folder checks to the finished categories. scan settles
 * access, cloud locations and missing folders, then walks the root once and passes that result
 * through the large-file, duplicate and similar-image steps; the Downloads review works from its
 * own folder. The sets found by the duplicate step feed the similar-image step, so the order of
 * the two matters. Access, clock and the pluggable stages come from Runtime, and live supplies the
 * ones used by default.
 */
#include "modules/clutter/ClutterScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "model/ScanAccessError.h"
#include "modules/clutter/DownloadsReview.h"
#include "platform/Localization.h"
#include "platform/UserFolders.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

ClutterScanner::Runtime ClutterScanner::Runtime::live() {
    Runtime runtime;
    runtime.access = [] { return ScanAccess::current(); };
    runtime.cloud = [](const std::string& home, bool detect) { return CloudLocations::of(home, detect); };
    runtime.now = [] { return std::chrono::system_clock::now(); };
    runtime.similarImages = [](const std::vector<ClutterWalk::File>& files,
                               const std::optional<std::vector<DuplicateFinder::DuplicateSet>>& identical,
                               const ClutterRules& rules, const std::string& home, const CloudLocations& cloud,
                               const std::optional<std::string>& coverage, SimilarImagePreference preference,
                               const ProgressCallback& progress) {
        return ClutterScanner::similarImages(files, identical, rules, home, cloud, coverage, preference, progress);
    };
    runtime.downloadsReview = [](const std::string& folder, const std::string& home, const IgnoreList& ignoreList,
                                 bool readSources, const ScanAccess& access) {
        // With readSources off the review still runs, only with an empty list of sources.
        const auto sources =
            readSources ? DownloadSources::records(home, access) : std::vector<DownloadSources::Record>{};
        return DownloadsReview::category(folder, home, ignoreList, sources, access, std::nullopt,
                                         std::chrono::system_clock::now());
    };
    return runtime;
}

std::vector<CleanCategory> ClutterScanner::scan(const ScanContext& context, const ProgressCallback& progress) const {
    const auto report = [&](std::optional<double> fraction, std::optional<std::string> detail) {
        if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
    };
    const std::string& home = context.home;
    const std::string root = context.target.value_or(home);
    const ScanAccess access = runtime_.access ? runtime_.access() : ScanAccess::unrestricted();
    const ClutterRules rules(home, root);

    // Desktop is asked first; Documents only when Desktop is readable, so that looking for
    // synced folders never touches a folder that would prompt.
    const bool desktopBlocked = access.blockedFolder(home + "/Desktop").has_value();
    const bool documentsBlocked = !desktopBlocked && access.blockedFolder(home + "/Documents").has_value();
    const bool detectSynced = !desktopBlocked && !documentsBlocked;
    const CloudLocations cloud = runtime_.cloud ? runtime_.cloud(home, detectSynced) : CloudLocations{.home = home};

    const bool wantsWalk = includeLargeFiles || includeDuplicates || includeSimilarImages;
    if (wantsWalk && access.blockedFolder(root)) throw ScanAccessError::unreadableLocation(tildeForm(root, home));
    // Only a folder that was set explicitly makes the scan throw. A blocked default Downloads
    // folder is passed over further down and the scan goes on.
    if (includeDownloads && downloadsRoot && access.blockedFolder(*downloadsRoot)) {
        throw ScanAccessError::unreadableLocation(tildeForm(*downloadsRoot, home));
    }
    // A folder that is not there (moved, renamed or deleted since it was chosen) is named as
    // missing rather than found tidy: the result is one category without items that says so.
    // The whole Clutter scan goes on without a Downloads folder; the Downloads tool, which looks
    // at nothing else, says it is missing.
    const auto missingFolder = [&](const std::string& folder) -> std::optional<CleanCategory> {
        struct stat status {};
        // stat follows links, so a link to a folder counts as present, while a plain file at that
        // path counts as missing.
        if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return std::nullopt;
        CleanCategory missing;
        missing.id = kMissingFolderCategory;
        missing.explainsResult = true;
        std::string title = tr("The folder %1 is missing.");
        // A translation has to keep "%1": without it find returns npos and replace throws
        // std::out_of_range.
        title.replace(title.find("%1"), 2, tildeForm(folder, home));
        missing.title = std::move(title);
        missing.note =
            tr("It may have been moved, renamed or deleted. Choose another folder, or scan again once it is back.");
        return missing;
    };
    if (wantsWalk) {
        if (auto missing = missingFolder(root)) return {std::move(*missing)};
    }
    // The Downloads folder, looked up once for the check here and the review below.
    const std::string downloadsFolder =
        includeDownloads ? downloadsRoot.value_or(platform::UserFolders::of(home).downloads) : std::string();
    if (includeDownloads && !wantsWalk) {
        if (auto missing = missingFolder(downloadsFolder)) return {std::move(*missing)};
    }

    ClutterWalk::Result walk;
    if (wantsWalk) {
        ClutterWalk::Options options;
        // Duplicates and similar images take in smaller files, so the floor drops from 52,428,800
        // to 102,400 bytes when either is on. largeFiles therefore cannot rely on the walk to have
        // applied kLargeFileThreshold.
        options.minimumSize = (includeDuplicates || includeSimilarImages) ? 102'400 : kLargeFileThreshold;
        options.isCancelled = [] { return concurrency::isCancelled(); };
        options.progress = [&](std::int64_t count, const std::string& path) {
            // The walk has the first 0.4 of the progress, scaled by a fixed count instead of a
            // total: a count of 100,000 gives 0.25, and from 160,000 on the fraction stays at 0.4.
            report(std::min(static_cast<double>(count) / 400'000.0, 0.4), path);
        };
        options.flags = runtime_.walkFlags;
        walk = ClutterWalk::run(root, rules, access, context.ignoreList, options);
    }
    // Stands before the first category is built, so that a walk stopped through isCancelled is not
    // presented as a full result.
    concurrency::checkCancellation();

    const auto coverage = coverageNote(walk);
    std::vector<CleanCategory> categories;
    const Date now = runtime_.now ? runtime_.now() : std::chrono::system_clock::now();
    if (includeLargeFiles) {
        if (auto category = largeFiles(walk.files, walk.packages, home, cloud, coverage, now)) {
            categories.push_back(std::move(*category));
        }
    }

    report(0.45, tr("Looking for duplicates"));
    // No value means duplicates are switched off; an empty list means the search ran and found
    // none. The similar-image step is handed this difference.
    std::optional<std::vector<DuplicateFinder::DuplicateSet>> identical;
    if (includeDuplicates) {
        auto sets = DuplicateFinder::fileSets(
            walk.files, duplicateScope, rules,
            [&](std::int64_t done, std::int64_t total) {
                // Maps the search onto 0.45 to 0.65: 50 of 200 gives 0.45 + 0.2 * 0.25 = 0.50. The
                // max avoids a division by zero when the total is 0.
                report(0.45 + 0.2 * static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1)),
                       std::nullopt);
            },
            runtime_.finder);
        // Package sets are appended to the file sets, so both go into the same category and both
        // reach the similar-image step.
        auto packages = DuplicateFinder::packageSets(walk.packages, duplicateScope, rules, runtime_.finder);
        for (auto& set : packages) sets.push_back(std::move(set));
        if (auto category = duplicates(sets, home, cloud, coverage)) categories.push_back(std::move(*category));
        // The move comes after duplicates has read the sets; the other way round it would be given
        // a moved-from list.
        identical = std::move(sets);
    }
    concurrency::checkCancellation();

    report(0.65, tr("Comparing images"));
    // A stage that is not set is skipped like one switched off, since calling an empty
    // std::function throws.
    if (includeSimilarImages && runtime_.similarImages) {
        if (auto category = runtime_.similarImages(walk.files, identical, rules, home, cloud, coverage,
                                                   similarImagePreference, progress)) {
            categories.push_back(std::move(*category));
        }
    }

    if (includeDownloads && runtime_.downloadsReview) {
        // Only the default folder can still be found blocked here; a blocked downloadsRoot has
        // already thrown above.
        if (!access.blockedFolder(downloadsFolder)) {
            if (auto category = runtime_.downloadsReview(downloadsFolder, home, context.ignoreList,
                                                         includeDownloadSources, access)) {
                categories.push_back(std::move(*category));
            }
        }
    }

    report(1.0, std::nullopt);
    return categories;
}

}  // namespace sorvanto
