#include "modules/applications/AppDiscovery.h"

#include <sys/stat.h>

#include <algorithm>

#include "model/AccessPolicy.h"
#include "model/FileWalker.h"
#include "permissions/CaselessText.h"
#include "platform/PathText.h"
#include "platform/SpotlightMetadata.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::AppDiscovery {

namespace {

std::string lowercasedExtension(std::string_view name) {
    return CaselessText::lowercased(platform::PathText::pathExtension(name));
}

bool isRealDirectory(const std::string& path) {
    struct stat status {};
    return !platform::PathText::hasNul(path) && ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

const std::set<std::string>& opaqueExtensions() {
    static const std::set<std::string> extensions = {
        "app",       "framework",       "bundle",       "plugin",      "appex",         "xpc",
        "kext",      "systemextension", "dext",         "pvm",         "pvmp",          "vmwarevm",
        "utm",       "backupdb",        "sparsebundle", "sparseimage", "photoslibrary", "xcarchive",
        "xcodeproj", "xcworkspace",     "lproj",        "nib",         "storyboardc",
    };
    return extensions;
}

const std::set<std::string>& ignoredFolderNames() {
    static const std::set<std::string> names = {"deriveddata", "build",  "products", "node_modules", "pods",
                                                "carthage",    "caches", "tmp",      "temp"};
    return names;
}

const std::vector<std::string>& shimIdentifierPrefixes() {
    static const std::vector<std::string> prefixes = {
        // Virtual-machine and compatibility-layer shims.
        "com.parallels.winapp.",
        "com.parallels.vm.",
        "com.vmware.proxyApp.",
        "com.vmware.fusion.proxyApp.",
        "com.codeweavers.CrossOverHelper.",
        // Browser web-application shims.
        "com.google.Chrome.app.",
        "com.google.Chrome.beta.app.",
        "com.google.Chrome.dev.app.",
        "com.google.Chrome.canary.app.",
        "org.chromium.Chromium.app.",
        "com.microsoft.edgemac.app.",
        "com.microsoft.edgemac.Beta.app.",
        "com.brave.Browser.app.",
        "com.vivaldi.Vivaldi.app.",
        "com.operasoftware.Opera.app.",
        "com.apple.Safari.WebApp.",
    };
    return prefixes;
}

std::vector<std::string> spotlightApplications(const std::vector<std::string>& scopes) {
    if (scopes.empty()) return {};
    return platform::SpotlightMetadata::itemPaths(platform::SpotlightMetadata::kApplicationBundleType, scopes,
                                                  kMaximumIndexResults);
}

Walk walk(const std::vector<std::string>& roots, int maximumDepth, int maximumEntries) {
    Walk result;
    long long counted = 0;
    const auto policy = AccessPolicy::current();
    for (const auto& root : roots) {
        // A root inside a protected folder is left out without Full Disk Access; a root that is a
        // protected folder itself is left to the listing check below.
        if (policy->blocksAccess(root)) continue;
        if (!isRealDirectory(root) || concurrency::isCancelled() || policy->blocksListing(root)) continue;

        FileWalker::walk(root, false, [&](const FileWalker::Entry& entry) {
            if (++counted > maximumEntries) return FileWalker::Decision::stop;
            if (entry.level == 0) {
                result.folders.push_back(entry.path);
                return maximumDepth <= 0 ? FileWalker::Decision::skipDescendants : FileWalker::Decision::proceed;
            }
            const std::string name = platform::PathText::lastComponent(entry.path);
            if (name.starts_with(".")) return FileWalker::Decision::skipDescendants;
            const std::string extension = lowercasedExtension(name);
            if (extension == "app") {
                result.applications.push_back(entry.path);
                return FileWalker::Decision::skipDescendants;
            }
            if (!entry.isDirectory) return FileWalker::Decision::proceed;
            if (opaqueExtensions().count(extension)) return FileWalker::Decision::skipDescendants;
            result.folders.push_back(entry.path);
            return entry.level >= maximumDepth ? FileWalker::Decision::skipDescendants : FileWalker::Decision::proceed;
        });
    }
    return result;
}

bool acceptsSpotlightResult(const std::string& path, const std::string& home, bool fullDiskAccess) {
    const std::string standardized = platform::PathText::standardizing(path);
    if (!standardized.starts_with("/") || !CaselessText::lowercased(standardized).ends_with(".app")) return false;

    // The folder tests look at the path as the system knows it: a Mac-shaped tree's own location
    // is not part of it.
    const std::string systemForm = platform::SystemPaths::current().strip(standardized).value_or(standardized);
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= systemForm.size();) {
        const auto slash = std::min(systemForm.find('/', start), systemForm.size());
        if (slash > start) parts.push_back(systemForm.substr(start, slash - start));
        start = slash + 1;
    }
    if (!parts.empty()) parts.pop_back();
    for (const auto& part : parts) {
        if (part.starts_with(".") || opaqueExtensions().count(lowercasedExtension(part)) ||
            ignoredFolderNames().count(CaselessText::lowercased(part))) {
            return false;
        }
    }
    if (systemForm.starts_with("/Volumes/")) return false;

    const std::string homePrefix = platform::PathText::standardizing(home) + "/";
    if (!standardized.starts_with(homePrefix)) return true;
    const std::string_view rest = std::string_view(standardized).substr(homePrefix.size());
    if (rest.starts_with("Library/")) return false;
    if (fullDiskAccess) return true;
    if (rest.starts_with("Desktop/") || rest.starts_with("Documents/") || rest.starts_with("Downloads/")) return false;
    return true;
}

std::vector<std::string> applicationPaths(const std::string& home, bool fullDiskAccess, const IndexSource& spotlight) {
    const auto systemPaths = platform::SystemPaths::current();
    const std::string applications = systemPaths.resolve("/Applications");

    std::vector<std::string> found =
        walk({applications, home + "/Applications"}, kApplicationFoldersDepth, kMaximumEntries).applications;
    if (spotlight) {
        for (auto& result : spotlight({home, applications})) {
            if (acceptsSpotlightResult(result, home, fullDiskAccess)) found.push_back(std::move(result));
        }
    }
    auto system = walk({systemPaths.resolve("/System/Applications")}, kSystemApplicationsDepth, kMaximumEntries);
    found.insert(found.end(), std::make_move_iterator(system.applications.begin()),
                 std::make_move_iterator(system.applications.end()));

    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const auto& path : found) {
        std::string standardized = platform::PathText::standardizing(path);
        if (seen.insert(standardized).second) paths.push_back(std::move(standardized));
    }
    return paths;
}

}  // namespace sorvanto::AppDiscovery
