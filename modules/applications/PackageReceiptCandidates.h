#pragma once
// Which installed paths the installer receipts attribute to installed applications, and which of
// them may go with their application. A package is tied to an application only through the
// application bundles its payload holds (matched by normalised path); package and bundle
// identifiers are never compared. A path is offered for removal only when it lies strictly below
// a supported root, is no protected or important folder, still exists as a file or as an
// installed application's bundle, belongs to packages that install exactly one known application
// and nothing else that looks like one, is claimed by one package, is not a symbolic link, and
// the whole snapshot was read without issues; otherwise it carries a keep reason.
//
// Receipts name system paths ("/" as the volume, "/Applications" as the install location); they
// are read under the current system root (platform/SystemPaths.h), so a Mac-shaped tree answers
// as the real system does.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/InstalledApp.h"
#include "model/records/PackageReceiptSnapshot.h"

namespace sorvanto::PackageReceipts {

// What a path is, without following a final symbolic link. `missing` when nothing can be read
// about it.
enum class FileState { missing, file, directory, symbolicLink };

using FileStateProbe = std::function<FileState(const std::string& path)>;

// The state of `path` from lstat: a link is the link itself.
FileState state(const std::string& path);

// The folders below which installer payload may be removed, in their fixed order, as written
// (not normalised): the thirteen support folders of `home`, the running user's per-user cache
// and temporary folders when `home` is that user's, the six system support folders, the system
// "/Applications", `home` + "/Applications" and the system "/Library/PrivilegedHelperTools".
std::vector<std::string> supportedRoots(const std::string& home);

// The payload paths of `snapshot` that installed applications of `apps` claim, one per path or
// per outermost application bundle, sorted by path (bytes). Blocks the caller; expands large
// receipts on several threads. Never fails: malformed entries are dropped, paths that cannot be
// examined are left out.
std::vector<PackageReceiptCandidate> candidates(const std::vector<InstalledApp>& apps,
                                                const PackageReceiptSnapshot& snapshot, const std::string& home,
                                                const FileStateProbe& fileState = state);

namespace detail {

// Payload entries expanded per unit of parallel work.
inline constexpr std::size_t kChunkSize = 4096;

// The outermost application bundle on `path`: "/" and the components up to the first one that
// ends in ".app" (exactly, lower case). None when no component does.
std::optional<std::string> applicationBundle(std::string_view path);

// candidates() with the number of processors given instead of asked for: chunks are expanded
// on the calling thread when there are fewer than two chunks or fewer than two processors,
// otherwise `processors` at a time.
std::vector<PackageReceiptCandidate> candidates(const std::vector<InstalledApp>& apps,
                                                const PackageReceiptSnapshot& snapshot, const std::string& home,
                                                const FileStateProbe& fileState, int processors);

}  // namespace detail

}  // namespace sorvanto::PackageReceipts
