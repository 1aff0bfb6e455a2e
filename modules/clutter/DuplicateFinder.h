#pragma once
// Finds byte-identical files and identical package bundles among what the clutter walk
// collected. Files go from cheap to exact: equal lengths, hard links counted once, a digest of
// the head and tail, then the whole content; a file whose length no other candidate shares is
// never opened. Nothing here writes, and no cloud-only content is ever read.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules/clutter/ClutterRules.h"
#include "modules/clutter/ClutterWalk.h"
#include "platform/Dates.h"

namespace sorvanto::DuplicateFinder {

enum class Scope { everywhere, involvingDownloads };

// One copy: one file (one inode), under every name the walk found for it. Its names go together:
// removing some of them would leave the content on disk under the others.
struct Member {
    std::string path;                     // its first name in path order
    std::vector<std::string> otherNames;  // the file's other names the walk found, in path order
    std::int64_t allocated = 0;           // bytes allocated on disk, as walked (once per file)
    std::int64_t reclaimable = 0;         // what removing this copy (all its names) frees: 0 to allocated
    Date modified{};
    bool sharesStorage = false;  // the copy may share data blocks with another file
    // The file has names the walk did not find (hard links elsewhere): removing the names listed
    // frees nothing, so this copy is the one to keep.
    bool namedElsewhere = false;

    bool operator==(const Member&) const = default;
};

struct DuplicateSet {
    std::vector<Member> members;  // at least two files, in ascending path order
    std::string kind;             // the file kind of the copies; "application" for applications
    bool isPackage = false;

    // What keeping one copy frees: with a copy that has names elsewhere (which is kept, since
    // removing it frees nothing) every other copy's reclaimable bytes; otherwise the members'
    // reclaimable bytes without the largest one.
    std::int64_t reclaimable() const;

    bool operator==(const DuplicateSet&) const = default;
};

struct FileKey {
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileKey&) const = default;
};

// How much of a file is its own. `privateSize` is the bytes no other file shares; the flag says
// whether the file system reports that it may share blocks with another file.
struct StorageFacts {
    std::int64_t privateSize = 0;
    bool mayShareBlocks = false;
};

struct Runtime {
    // The storage facts of a file, or nothing when they cannot be read. The live probe asks the
    // file's extent map (FIEMAP): extents without the shared flag are its private bytes.
    std::function<std::optional<StorageFacts>(const std::string& path)> storage;
    // Not asked for files on a file system that never shares blocks (ext2/3/4, tmpfs): their
    // whole allocation is their own.
    bool skipStorageWhereNothingIsShared = false;
    // The file flags of a path without following a link, for the cloud-only re-check before
    // reading. Empty: no file on this platform is cloud-only.
    std::function<std::optional<std::uint32_t>(const std::string& path)> flags;
    // The smallest logical length considered.
    std::int64_t minimumLength = 102'400;
    // Buckets hashed at once; the live runtime uses one per processor, 4 to 16.
    int width = 4;
    // Applications with more file data than this are compared by their signature.
    std::int64_t packageSignatureRouteAbove = 1'073'741'824;

    static Runtime live();
};

// The storage facts of one file from its extent map; nothing when the map cannot be read.
std::optional<StorageFacts> extentFacts(const std::string& path);

// Whether the path lies inside `folder` (the folder itself and siblings such as "Downloads old"
// are not).
bool isInFolder(const std::string& path, const std::string& folder);
// Whether the path lies inside the Downloads folder of `home`, wherever the user keeps it
// (platform/UserFolders.h).
bool isInDownloads(const std::string& path, const std::string& home);

// The sets of byte-identical files among the walked files: larger lengths first, sets of one
// length by their first member's path. `onProgress` gets (buckets done, buckets in total) once
// per finished bucket. Throws concurrency::CancellationError when the task is cancelled.
std::vector<DuplicateSet> fileSets(const std::vector<ClutterWalk::File>& files, Scope scope, const ClutterRules& rules,
                                   const std::function<void(std::int64_t done, std::int64_t total)>& onProgress = {},
                                   const Runtime& runtime = Runtime::live());

// The groups of identical content among files of one length, each in ascending path order, the
// groups ordered by their first path. Nothing when cancellation is seen before a group is
// confirmed; a file that cannot be read joins no group.
std::vector<std::vector<ClutterWalk::File>> identicalGroups(const std::vector<ClutterWalk::File>& files,
                                                            const std::function<bool()>& isCancelled,
                                                            const Runtime& runtime = Runtime::live());

// The sets of identical package bundles (applications and the comparable document packages),
// members in path order, sets ordered by their first member's path. Throws
// concurrency::CancellationError when the task is cancelled.
std::vector<DuplicateSet> packageSets(const std::vector<ClutterWalk::Package>& packages, Scope scope,
                                      const ClutterRules& rules, const Runtime& runtime = Runtime::live());

}  // namespace sorvanto::DuplicateFinder
