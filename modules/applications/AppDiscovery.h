#pragma once
// Which application bundles are installed for the user: a bounded walk of the application
// folders, what the metadata index knows about bundles in the home folder and
// "/Applications", and a walk of "/System/Applications". System folders are taken under the
// current system root (platform/SystemPaths.h). Stateless; may run on several threads.

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sorvanto::AppDiscovery {

// The result of one bounded walk.
struct Walk {
    // Entries below the roots, not hidden, whose extension is "app" in any case, in walk order.
    std::vector<std::string> applications;
    // Each walked root and every folder below it that is neither hidden, an application nor an
    // opaque package, in walk order (folders at the maximum depth are listed, not entered).
    std::vector<std::string> folders;

    bool operator==(const Walk&) const = default;
};

// Packages the walk never enters, and that disqualify an index result below them.
const std::set<std::string>& opaqueExtensions();
// Folder names (lower case) that disqualify an index result below them.
const std::set<std::string>& ignoredFolderNames();
// Identifier prefixes of virtual-machine and browser web-application shims.
const std::vector<std::string>& shimIdentifierPrefixes();

inline constexpr int kApplicationFoldersDepth = 5;
inline constexpr int kSystemApplicationsDepth = 2;
inline constexpr int kMaximumEntries = 20000;
inline constexpr std::size_t kMaximumIndexResults = 5000;

// The metadata-index source: application bundle paths within the given scopes.
using IndexSource = std::function<std::vector<std::string>(const std::vector<std::string>& scopes)>;

// Up to 5,000 application bundles the metadata index knows within `scopes`; none for no scopes.
std::vector<std::string> spotlightApplications(const std::vector<std::string>& scopes);

// Candidate bundle paths, standardised, each once, in the order first found: the walk of
// "/Applications" and the home's Applications folder (depth 5), the accepted index results for
// the home and "/Applications", then the walk of "/System/Applications" (depth 2).
std::vector<std::string> applicationPaths(const std::string& home, bool fullDiskAccess,
                                          const IndexSource& spotlight = spotlightApplications);

// Walks the roots in order without following links or leaving their devices, never entering
// hidden folders, bundles or packages. One entry count is shared by all roots: once it exceeds
// `maximumEntries` every remaining walk ends. Roots inside a privacy-protected folder, and
// protected folders below a root, are left out without Full Disk Access. A cancelled task
// stops the walk of the current root and skips the rest.
Walk walk(const std::vector<std::string>& roots, int maximumDepth, int maximumEntries);

// Whether an index result is accepted: an absolute ".app" path not inside a hidden folder, a
// package or a build, dependency, cache or temporary folder, not on another volume, and not in
// the home's Library (nor, without Full Disk Access, in its Desktop, Documents or Downloads).
bool acceptsSpotlightResult(const std::string& path, const std::string& home, bool fullDiskAccess);

}  // namespace sorvanto::AppDiscovery
