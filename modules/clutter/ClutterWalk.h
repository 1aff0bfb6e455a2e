#pragma once
// The one walk of a Clutter scan: every regular file at or above a minimum size that the
// clutter rules let through, the package bundles met (recorded whole, never entered), the
// folders that could not be read and the privacy-protected folders left out. Links are never
// followed, the root's volume is never left and no file is opened.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/IgnoreList.h"
#include "model/ScanAccess.h"
#include "modules/clutter/ClutterRules.h"
#include "platform/Dates.h"

namespace sorvanto::ClutterWalk {

struct File {
    std::string path;              // the root as passed, then the names below it
    std::int64_t size = 0;         // allocated bytes (512-byte blocks x 512)
    std::int64_t logicalSize = 0;  // length in bytes
    Date modified{};               // whole seconds
    Date accessed{};               // whole seconds
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t linkCount = 0;
    std::uint32_t flags = 0;  // file flags in their BSD layout

    bool operator==(const File&) const = default;
};

struct Package {
    std::string path;
    Date modified{};
    std::int64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t flags = 0;

    bool operator==(const Package&) const = default;
};

struct Result {
    std::vector<File> files;              // in walk order
    std::vector<Package> packages;        // in walk order
    std::vector<std::string> unreadable;  // folders that could not be read, in walk order
    std::vector<std::string> blocked;     // the protected folder of every folder left out for it

    bool operator==(const Result&) const = default;
};

// The file flags of an entry in their BSD layout. This platform has neither the hidden nor the
// cloud-only flag, so the live walk reads every entry as 0; tests pass flags of their own.
using FlagsProbe = std::function<std::uint32_t(const std::string& path, bool isFolder)>;

struct Options {
    std::int64_t minimumSize = 102'400;
    std::function<bool()> isCancelled;                                          // polled every 256 entries
    std::function<void(std::int64_t count, const std::string& path)> progress;  // every 2,000 entries
    FlagsProbe flags;                                                           // empty: every entry 0
};

// Walks `root` (used exactly as passed) once. Folders near the root are walked side by side, one
// worker per processor; the result is in the order of one depth-first walk. `isCancelled` and
// the flags probe may be called from any of the workers, `progress` only on the calling thread.
// Never throws; a cancelled walk returns what it has, one cancelled before it starts returns
// nothing.
Result run(const std::string& root, const ClutterRules& rules, const ScanAccess& access, const IgnoreList& ignoreList,
           const Options& options);

}  // namespace sorvanto::ClutterWalk
