/*
 * Wraps the Clutter scan twice for a Checkup. Both scan methods take the same path: ask the
 * runtime's gate, copy the context with a new target, run the Clutter scanner prepared by their
 * own clutter(), and keep only the category with the id they want. A refused gate or an unusable
 * folder gives an empty result, not an error. All access to the system's state goes through
 * CheckupClutterRuntime, apart from the folder check on Downloads.
 */
#include "modules/checkup/CheckupScanners.h"

#include <sys/stat.h>

#include "model/SafetyGuard.h"
#include "permissions/PromptFreeAccess.h"
#include "permissions/ProtectedLocations.h"
#include "platform/UserFolders.h"
#include "platform/Localization.h"
#include "platform/UserHome.h"

namespace sorvanto {

namespace {

// The settings both scanners share. It leaves includeLargeFiles and includeDuplicates alone, so
// each caller has to set both.
ClutterScanner baseClutter() {
    ClutterScanner scanner;
    scanner.includeSimilarImages = false;
    scanner.includeDownloads = false;
    scanner.downloadsRoot = std::nullopt;
    scanner.duplicateScope = DuplicateFinder::Scope::everywhere;
    return scanner;
}

// A real folder: present, not a link, and not behind a protected location.
bool isRealDirectory(const std::string& path) {
    struct stat status {};
    // lstat looks at a link itself, so a link to a folder fails the directory test. A missing path
    // ends here too, before the protected-location check.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    return !ProtectedLocations::blocksAccess(path);
}

}  // namespace

CheckupClutterRuntime CheckupClutterRuntime::live() {
    CheckupClutterRuntime runtime;
    runtime.fullDiskAccess = [] { return PromptFreeAccess::hasFullDiskAccess(); };
    runtime.userHome = [] { return platform::currentUserHome().value_or(std::string()); };
    runtime.clutter = [](const ClutterScanner& scanner, const ScanContext& context, const ProgressCallback& progress) {
        return scanner.scan(context, progress);
    };
    return runtime;
}

bool CheckupClutterRuntime::allows(const ScanContext& context) const {
    const std::string user = userHome ? userHome() : std::string();
    if (user.empty()) return true;
    // Both homes go through resolveFully first, so the comparison is not between the strings as
    // given.
    if (SafetyGuard::resolveFully(context.home) != SafetyGuard::resolveFully(user)) return true;
    // An unset fullDiskAccess counts as no access, while an unset userHome above counts as an
    // unknown user and lets the scan through.
    return fullDiskAccess && fullDiskAccess();
}

ClutterScanner DuplicateDownloadsScanner::clutter() {
    ClutterScanner scanner = baseClutter();
    scanner.includeLargeFiles = false;
    scanner.includeDuplicates = true;
    return scanner;
}

ClutterScanner CheckupLargeFilesScanner::clutter() {
    ClutterScanner scanner = baseClutter();
    scanner.includeLargeFiles = true;
    scanner.includeDuplicates = false;
    return scanner;
}

std::vector<CleanCategory> DuplicateDownloadsScanner::scan(const ScanContext& context,
                                                           const ProgressCallback& progress) const {
    const std::string folder = platform::UserFolders::of(context.home).downloads;
    // The gate comes before the folder check, so a refused scan never reaches the lstat on
    // Downloads.
    if (!runtime_.allows(context)) return {};
    if (!isRealDirectory(folder)) return {};
    if (context.ignoreList.contains(folder)) return {};
    ScanContext scoped = context;
    scoped.target = folder;
    std::vector<CleanCategory> kept;
    for (auto& category : runtime_.clutter(clutter(), scoped, progress)) {
        // Matched by id, which stays "duplicates"; only the shown texts change.
        if (category.id != "duplicates") continue;
        category.title = tr("Duplicate Downloads");
        category.summary = tr("Files you downloaded more than once.");
        kept.push_back(std::move(category));
    }
    return kept;
}

std::vector<CleanCategory> CheckupLargeFilesScanner::scan(const ScanContext& context,
                                                          const ProgressCallback& progress) const {
    if (!runtime_.allows(context)) return {};
    ScanContext scoped = context;
    scoped.target = context.home;
    std::vector<CleanCategory> kept;
    for (auto& category : runtime_.clutter(clutter(), scoped, progress)) {
        if (category.id == "largeFiles") kept.push_back(std::move(category));
    }
    return kept;
}

}  // namespace sorvanto
