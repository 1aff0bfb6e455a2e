#pragma once
// The installer receipt snapshot: every package the installer recorded, with its install
// location, volume and payload paths, read through the package tool (our stand-in, which reads
// the receipt files under the system root). A process-wide cache keyed by package identifier,
// validated by the status of the receipt files, spares the two tool runs per package for
// receipts that have not changed.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/LockedCache.h"
#include "model/records/PackageReceiptSnapshot.h"
#include "platform/receipts/ReceiptStore.h"
#include "platform/CommandRunner.h"

namespace sorvanto::PackageReceipts {

// The failure of one package read; its description becomes one entry of a snapshot's issues.
struct ReceiptIssue {
    std::string description;

    bool operator==(const ReceiptIssue&) const = default;
};

// One cache entry: a record and the receipt fingerprint it was read under.
struct CachedRecord {
    std::string fingerprint;
    PackageReceiptRecord record;

    bool operator==(const CachedRecord&) const = default;
};

using RecordCache = LockedCache<std::string, CachedRecord>;

// The process-wide cache, created empty on first use. Entries are only added or replaced.
RecordCache& recordCache();

// The folders holding receipt files (system paths), searched in this order: the package tool's.
inline constexpr const auto& receiptFolders = platform::receipts::kReceiptFolders;

// At most this many packages are read at the same time.
inline constexpr int kConcurrentReads = 8;

// Time limits of the three commands, in seconds.
inline constexpr double kListTimeout = 15;
inline constexpr double kInfoTimeout = 5;
inline constexpr double kFilesTimeout = 10;

struct Runtime {
    // Runs the package tool with the arguments and time limit (seconds) as the process runner
    // does: no shell, each argument passed as it is, a non-zero status for every run that could
    // not start, ran into its limit or was stopped by cancellation of the calling task.
    std::function<CommandRunner::Result(const std::vector<std::string>& arguments, double timeout)> run;

    // Our package tool at its installed path, pointed at the current system root; on a system
    // without a receipt folder it is not run and lists nothing.
    static Runtime live();
    // The same with another executable of the tool (tests run the one in the build folder).
    static Runtime usingTool(std::string executable);
};

// Where the package tool is installed.
std::string packageToolPath();

// Whether the system the application is pointed at has a receipt folder (a folder, not a link).
bool keepsReceipts();

// A snapshot of every receipt: records in the order of the package list, and one issue per
// package that could not be read (or the single issue that the list itself could not be read).
// Blocking; checks the calling task for cancellation before and after the list, after every
// package read and at the end, and throws concurrency::CancellationError then. Every other
// failure ends up in the issues.
PackageReceiptSnapshot capture(const Runtime& runtime = Runtime::live());

// The fingerprint of a package's receipt files: the first receipt folder in which both
// "<identifier>.plist" and "<identifier>.bom" are regular files (links not followed) gives its
// path, a NUL, and the status of each file (device, inode, size, modification and status-change
// times) joined by "|". Nothing for an identifier holding "/" or NUL, or when no folder has both.
std::optional<std::string> receiptFingerprint(const std::string& identifier);

}  // namespace sorvanto::PackageReceipts
