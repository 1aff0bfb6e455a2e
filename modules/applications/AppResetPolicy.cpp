#include "modules/applications/AppResetPolicy.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "model/AppActionError.h"
#include "model/CacheFolderNames.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "permissions/CaselessText.h"
#include "permissions/ProtectedLocations.h"
#include "platform/Localization.h"
#include "platform/PathText.h"

namespace sorvanto::AppResetPolicy {

namespace {

using platform::PathText::deletingLastComponent;
using platform::PathText::hasNul;
using platform::PathText::lastComponent;

// `path` is `folder` or lies inside it.
bool isAtOrBelow(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

bool isNestedIn(const std::string& path, const std::string& folder) {
    return path != folder && isAtOrBelow(path, folder);
}

[[noreturn]] void refuse() {
    throw AppActions::ActionError::installFailed(
        tr("A reset can remove application data only. The application, helpers and startup registrations are kept."));
}

bool isDelegated(const InstalledApp& app) {
    return SpecialCacheScanner::delegatedCacheNames().count(CaselessText::lowercased(app.bundleID)) > 0;
}

// The status of `path` itself (a final link not followed), unless reading it would be blocked.
std::optional<struct stat> readableStatus(const std::string& path) {
    if (path.empty() || hasNul(path) || ProtectedLocations::blocksAccess(path)) return std::nullopt;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status;
}

// Exists, does not end in a link, and the safety guard lets it go inside `root`.
bool usableInside(const std::string& path, const std::string& root, const std::string& home,
                  const IgnoreList& ignoreList, bool directoryOnly) {
    const auto status = readableStatus(path);
    if (!status || (directoryOnly && !S_ISDIR(status->st_mode))) return false;
    if (SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path)) return false;
    try {
        SafetyGuard::check(path, root, ignoreList, home);
    } catch (const SafetyGuard::Violation&) {
        return false;
    }
    return true;
}

// A name that is one folder of its own: not empty, not "." or "..", no "/" and no NUL.
bool isPlainFolderName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && !hasNul(name);
}

// Where a reset looks for cache folders inside `owner`, in order.
std::vector<std::string> cacheCandidates(const AppResource& owner, const InstalledApp& app, const std::string& home,
                                         const IgnoreList& ignoreList) {
    std::vector<std::string> candidates;
    const std::string folder = lastComponent(deletingLastComponent(owner.path));
    if (folder == "Containers") {
        const std::string caches = owner.path + "/Data/Library/Caches";
        if (usableInside(caches, owner.path, home, ignoreList, true)) {
            for (auto& child : FileWalker::children(caches)) candidates.push_back(std::move(child));
        }
        // An empty name would name the container's Application Support folder itself.
        if (app.isElectron && isPlainFolderName(app.name)) {
            const std::string support = owner.path + "/Data/Library/Application Support/" + app.name + "/";
            for (std::string_view name : ApplicationCacheScanner::electronCacheFolderNames) {
                candidates.push_back(support + std::string(name));
            }
        }
    } else if (folder == "Application Support" && app.isElectron) {
        for (std::string_view name : ApplicationCacheScanner::electronCacheFolderNames) {
            candidates.push_back(owner.path + "/" + std::string(name));
        }
    }
    return candidates;
}

// A data resource that is, or holds, what a reset keeps (the application bundle, a program a job
// of the application runs, a resource that is not data) would take it along: it is kept too.
// Folders of the same owners hide what they hold from the resource list, so the bundle or a
// helper program inside a support folder shows only through these paths.
void keepWhatHoldsTheApplication(std::vector<AppResource>& resources, const InstalledApp& app) {
    std::vector<std::string> kept;
    if (!app.path.empty()) kept.push_back(SafetyGuard::normalize(app.path));
    for (const auto& resource : resources) {
        for (const auto& job : resource.backgroundServices) {
            if (!job.programPath.empty()) kept.push_back(SafetyGuard::normalize(job.programPath));
        }
        if (!resource.resetDataKind()) kept.push_back(SafetyGuard::normalize(resource.path));
    }
    for (auto& resource : resources) {
        // Shared or kept resources are never removed and already say why.
        if (resource.owners.size() != 1 || resource.protectionReason || !resource.resetDataKind()) continue;
        const std::string path = SafetyGuard::normalize(resource.path);
        const bool holds =
            std::any_of(kept.begin(), kept.end(), [&](const std::string& inner) { return isAtOrBelow(inner, path); });
        if (holds) resource.protectionReason = holdsApplicationReason();
    }
}

bool hasDataKindOf(const AppResource& resource, AppResetDataKind kind) {
    const auto found = resource.resetDataKind();
    return found && *found == kind;
}

std::int64_t addedSize(std::int64_t total, std::int64_t size) {
    // Real sizes never come near the limit; a sum past it stays at the limit.
    if (size > 0 && total > INT64_MAX - size) return INT64_MAX;
    return total + size;
}

}  // namespace

std::string holdsApplicationReason() { return tr("Contains the application or one of its helpers \u2014 kept"); }

std::vector<AppResource> resources(const std::vector<AppResource>& given, const InstalledApp& app,
                                   const std::string& home, const IgnoreList& ignoreList) {
    std::vector<AppResource> base;
    for (const auto& resource : given) {
        if (!resource.resetOwnerPath) base.push_back(resource);
    }
    keepWhatHoldsTheApplication(base, app);

    // The special-cache rows clear these applications' caches; a reset leaves them alone.
    if (isDelegated(app)) {
        std::erase_if(base,
                      [](const AppResource& resource) { return hasDataKindOf(resource, AppResetDataKind::caches); });
        return base;
    }

    // Compared in canonical form, so that one folder reached by two spellings is derived once.
    std::set<std::string> known;
    for (const auto& resource : base) known.insert(SafetyGuard::normalize(resource.path));

    std::vector<AppResource> result = base;
    const std::set<std::string> appAlone = {app.path};
    for (const auto& owner : base) {
        if (owner.owners != appAlone || owner.protectionReason) continue;
        for (const auto& candidate : cacheCandidates(owner, app, home, ignoreList)) {
            if (!known.insert(SafetyGuard::normalize(candidate)).second) continue;
            if (!usableInside(candidate, owner.path, home, ignoreList, false)) continue;

            AppResource derived;
            derived.path = candidate;
            derived.kind = AppFileKind::caches;
            derived.size = FileWalker::allocatedSize(candidate);
            derived.evidence = owner.evidence;
            derived.owners = owner.owners;
            derived.allowedRoot = owner.allowedRoot;
            derived.packageIDs = owner.packageIDs;
            derived.canonicalPath = SafetyGuard::normalize(candidate);
            derived.resetOwnerPath = owner.path;
            result.push_back(std::move(derived));
        }
    }
    return result;
}

CleanItem item(const CleanItem& from, const AppResetOptions& options, const std::string& home,
               const IgnoreList& ignoreList) {
    CleanItem reset = from;
    reset.action = ItemActions::Custom{"reset"};
    reset.resetPolicyOptions = options;
    reset.selectedByDefault = false;
    reset.tags.erase("uninstall");
    reset.tags.insert("reset");

    if (from.application) {
        reset.resources.clear();
        for (auto& resource : resources(from.resources, *from.application, home, ignoreList)) {
            if (resource.resetDataKind()) reset.resources.push_back(std::move(resource));
        }
    }

    std::vector<const AppResource*> chosen;
    for (const auto& resource : reset.resources) {
        if (resource.owners.size() != 1 || resource.protectionReason) continue;
        const auto kind = resource.resetDataKind();
        if (kind && options.removes(*kind)) chosen.push_back(&resource);
    }
    reset.paths.clear();
    reset.size = 0;
    for (const AppResource* resource : chosen) {
        const bool covered = std::any_of(chosen.begin(), chosen.end(), [&](const AppResource* other) {
            return isNestedIn(resource->path, other->path);
        });
        if (covered) continue;
        reset.paths.push_back(resource->path);
        reset.size = addedSize(reset.size, resource->size);
    }
    return reset;
}

void validateSelection(const CleanItem& item) {
    if (!item.application) refuse();
    const std::string& appPath = item.application->path;
    const std::string canonicalApp = SafetyGuard::normalize(appPath);
    const std::set<std::string> appAlone = {appPath};

    for (const auto& path : item.paths) {
        // The bundle itself, a folder around it, or anything inside it.
        const std::string canonical = SafetyGuard::normalize(path);
        if (isAtOrBelow(path, appPath) || isAtOrBelow(appPath, path) || isAtOrBelow(canonical, canonicalApp) ||
            isAtOrBelow(canonicalApp, canonical)) {
            refuse();
        }
        const auto found = std::find_if(item.resources.begin(), item.resources.end(),
                                        [&](const AppResource& resource) { return resource.path == path; });
        if (found == item.resources.end()) refuse();
        if (found->owners.size() != 1 || found->protectionReason || found->owners != appAlone) refuse();
        const auto kind = found->resetDataKind();
        if (!kind || !item.resetPolicyOptions || !item.resetPolicyOptions->removes(*kind)) refuse();
    }
}

}  // namespace sorvanto::AppResetPolicy
