#pragma once
// The one place that enumerates folders and measures the disk space they take. Stateless;
// every operation may run concurrently from many threads (no traversal changes the working
// directory, each uses its own descriptors and buffers).
//
// Sizes are allocated sizes (blocks x 512) with logical sizes beside them where a walk has them.
// Hard links are counted once per name. Nothing here opens a file for reading, and nothing
// follows a symbolic link below the path it was given.
//
// Every operation honours the protected-location policy (model/AccessPolicy.h): a folder whose
// listing would be blocked is not listed, an item whose reading would be blocked is not read.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dates.h"

namespace sorvanto::FileWalker {

// One visited entry. The status is the entry's own: a symbolic link is described as a link.
struct Entry {
    std::string path;          // the root as passed in, joined with the names below it
    bool isDirectory = false;  // a folder visited in pre-order
    bool isRegularFile = false;
    std::int64_t logicalSize = 0;    // st_size
    std::int64_t allocatedSize = 0;  // st_blocks x 512
    Date modified{};                 // whole seconds
    Date accessed{};                 // whole seconds
    int level = 0;                   // depth below the root; the root is 0
    dev_t device = 0;                // st_dev
    std::uint64_t inode = 0;         // st_ino
    std::uint64_t linkCount = 0;     // st_nlink
    // Entries the walk has read so far, this one included: the root, every entry, and every
    // folder once more after its entries (or in place of them when it is not entered).
    std::uint64_t readCount = 0;

    bool operator==(const Entry&) const = default;
};

enum class Decision {
    proceed,          // go on, entering this entry if it is a folder
    skipDescendants,  // do not enter this folder (for a non-folder the same as proceed)
    stop,             // end the walk at once
};

using CancelTest = std::function<bool()>;
// The visitor gets an entry that is reused for the next one: copy what must outlive the call.
using Visitor = std::function<Decision(const Entry&)>;
using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
// Told the path of a folder the visitor wanted entered that could not be opened and listed.
using Unreadable = std::function<void(const std::string& path)>;

// Whether the current task is cancelled: the default cancellation test.
bool currentTaskIsCancelled();

// Walks `root` depth-first without following links: a folder before its entries, the entries in
// the order the folder lists them. A folder is listed in batches as the walk goes, so memory does
// not grow with its width, and at most a few folder descriptors are open at any depth.
// Cancellation is polled every 256 entries read. True when the walk ran to its end; false when it was cancelled,
// stopped by the visitor or could not start. A root whose listing would be blocked gives true without a visit.
bool walk(const std::string& root, bool crossDevices, const CancelTest& isCancelled, const Visitor& visit);
inline bool walk(const std::string& root, bool crossDevices, const Visitor& visit) {
    return walk(root, crossDevices, currentTaskIsCancelled, visit);
}
// The same walk, telling `unreadable` about every folder it could not enter (not those the
// visitor skipped, those on another device or those whose listing would be blocked).
bool walk(const std::string& root, bool crossDevices, const CancelTest& isCancelled, const Visitor& visit,
          const Unreadable& unreadable);

// The summed allocated sizes of every non-folder entry under `path` (the path itself when it is
// not a folder), on the path's own device: what a walk of it adds up, in memory that does not
// grow with the size of a folder. Cancellation is polled every 256 entries; a cancelled sum is
// partial.
std::int64_t allocatedSize(const std::string& path, const CancelTest& isCancelled = currentTaskIsCancelled);

// The allocated totals of many paths at once: `width` workers (at least one) share one queue of
// folders, so one large folder is spread over all of them. Each distinct path maps to its
// total; a missing or blocked path maps to 0, a non-folder to its own size. Below a measured
// folder, other devices and links are not entered. `onProgress` may be called from any worker.
// Throws concurrency::CancellationError when the calling task is cancelled.
std::map<std::string, std::int64_t> allocatedSizes(const std::vector<std::string>& paths, int width,
                                                   const Progress& onProgress = {});

struct Listing {
    std::int64_t bytes = 0;                   // allocated sizes of the non-folder entries
    std::vector<std::string> subdirectories;  // full paths of the folder entries, in listing order

    bool operator==(const Listing&) const = default;
};

// One folder's entries in bulk. Nothing when the folder is a link, lies on another device than
// `device`, cannot be opened or would be blocked.
Listing bulkList(const std::string& folder, dev_t device);

// The full paths of a folder's entries (".DS_Store" left out), sorted by name (bytewise). A link
// at the folder itself is followed. Empty on any error.
std::vector<std::string> children(const std::string& folder);

// The same, but a folder that exists and cannot be read throws ScanAccessError
// (unreadableLocation). A missing folder, or one whose listing would be blocked, gives [].
std::vector<std::string> checkedChildren(const std::string& folder);

// True when the path itself (a link not followed) is a folder.
bool isDirectory(const std::string& path);

// The path's own modification time in whole seconds (a link's own), or nothing.
std::optional<Date> modificationDate(const std::string& path);

// Items under `under` whose lower-cased extension is `extension`, found depth-first. A match is
// not entered (bundles are collected whole); names beginning with "." are skipped; only a link
// given as `under` itself is followed.
std::vector<std::string> items(const std::string& extension, const std::string& under);

}  // namespace sorvanto::FileWalker
