#include "modules/applications/PackageReceipts.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "model/ParallelWork.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/StandInTools.h"
#include "platform/SystemPaths.h"
#include "platform/codesign/PropertyList.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::PackageReceipts {

namespace {

using platform::codesign::PropertyList;
using ReadResult = std::variant<PackageReceiptRecord, ReceiptIssue>;

// The pieces of a tool's output between line feeds, empty ones dropped, nothing trimmed.
std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (end > start) result.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

std::string describe(const struct stat& status) {
    return fmt::format(
        "{}:{}:{}:{}.{}:{}.{}", static_cast<std::int32_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
        static_cast<std::int64_t>(status.st_mtim.tv_nsec), static_cast<std::int64_t>(status.st_ctim.tv_sec),
        static_cast<std::int64_t>(status.st_ctim.tv_nsec));
}

std::optional<struct stat> regularFile(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return status;
}

// One package: through the cache while its receipt files keep their fingerprint, else through
// the package tool's receipt and payload list.
ReadResult readRecord(const std::string& identifier, const Runtime& runtime) {
    // Refused before any process runs: "-..." would read as an option to the tool.
    if (identifier.empty() || identifier.front() == '-' || identifier.find('\0') != std::string::npos) {
        return ReceiptIssue{tr("A package record's identifier was invalid")};
    }
    const ReceiptIssue failed{identifier};

    const std::optional<std::string> fingerprint = receiptFingerprint(identifier);
    if (fingerprint) {
        if (auto cached = recordCache().get(identifier); cached && cached->fingerprint == *fingerprint) {
            return cached->record;
        }
    }

    const CommandRunner::Result info = runtime.run({"--pkg-info-plist", identifier}, kInfoTimeout);
    if (info.status != 0) return failed;
    const auto list = PropertyList::parse(
        platform::codesign::ByteSpan(reinterpret_cast<const std::uint8_t*>(info.output.data()), info.output.size()));
    if (!list || !PropertyList::isDictionary(list->root())) return failed;
    const auto text = [&](const char* key) { return PropertyList::string(PropertyList::item(list->root(), key)); };
    const auto packageID = text("pkgid");
    auto installLocation = text("install-location");
    auto volume = text("volume");
    if (!packageID || !installLocation || !volume || *packageID != identifier) return failed;

    const CommandRunner::Result files = runtime.run({"--files", identifier}, kFilesTimeout);
    if (files.status != 0) return failed;

    PackageReceiptRecord record{identifier, std::move(*installLocation), std::move(*volume), lines(files.output)};
    // Stored only when the receipt did not change while it was read.
    if (fingerprint) {
        if (const auto again = receiptFingerprint(identifier); again && *again == *fingerprint) {
            recordCache().set(identifier, CachedRecord{*fingerprint, record});
        }
    }
    return record;
}

}  // namespace

RecordCache& recordCache() {
    static RecordCache cache;
    return cache;
}

std::string packageToolPath() { return platform::StandInTools::pkgutil(); }

Runtime Runtime::live() {
    const Runtime tool = usingTool(packageToolPath());
    // A system that keeps no installer receipts (this platform's own) has no record to read: the
    // tool is not run there, so that a tool this installation lacks reads as no records rather
    // than as records that could not be read.
    return Runtime{[tool](const std::vector<std::string>& arguments, double timeout) {
        if (!keepsReceipts()) return CommandRunner::Result{0, {}};
        return tool.run(arguments, timeout);
    }};
}

bool keepsReceipts() {
    const platform::SystemPaths paths = platform::SystemPaths::current();
    return std::any_of(receiptFolders.begin(), receiptFolders.end(), [&](std::string_view folder) {
        struct stat status {};
        return ::lstat(paths.resolve(folder).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    });
}

Runtime Runtime::usingTool(std::string executable) {
    return Runtime{[executable = std::move(executable)](const std::vector<std::string>& arguments, double timeout) {
        // The tool reads the receipts of the tree the application is pointed at; on the real
        // system it gets exactly the arguments given.
        const std::string root = platform::SystemPaths::current().resolve("/");
        std::vector<std::string> argv;
        if (root != "/") argv = {"--system-root", root};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return CommandRunner::run(executable, argv, timeout);
    }};
}

PackageReceiptSnapshot capture(const Runtime& runtime) {
    concurrency::checkCancellation();
    const CommandRunner::Result list = runtime.run({"--pkgs"}, kListTimeout);
    // Before the status: a cancelled list must not read as one that failed.
    concurrency::checkCancellation();
    if (list.status != 0) return PackageReceiptSnapshot{{}, {tr("Package records could not be read")}};

    const std::vector<std::string> identifiers = lines(list.output);
    // Results come back in list order whatever order the reads finish in.
    const std::vector<ReadResult> results = ParallelWork::map(
        identifiers, kConcurrentReads, [](std::size_t, const ReadResult&) { concurrency::checkCancellation(); },
        [&runtime](const std::string& identifier) { return readRecord(identifier, runtime); });
    concurrency::checkCancellation();

    PackageReceiptSnapshot snapshot;
    for (const ReadResult& result : results) {
        if (const auto* record = std::get_if<PackageReceiptRecord>(&result)) {
            snapshot.records.push_back(*record);
        } else {
            snapshot.issues.push_back(std::get<ReceiptIssue>(result).description);
        }
    }
    return snapshot;
}

std::optional<std::string> receiptFingerprint(const std::string& identifier) {
    if (identifier.find('/') != std::string::npos || platform::PathText::hasNul(identifier)) return std::nullopt;
    const platform::SystemPaths paths = platform::SystemPaths::current();
    for (std::string_view folder : receiptFolders) {
        const std::string base = paths.resolve(folder) + "/" + identifier;
        const auto plist = regularFile(base + ".plist");
        if (!plist) continue;
        const auto bom = regularFile(base + ".bom");
        if (!bom) continue;
        return std::string(folder) + '\0' + describe(*plist) + "|" + describe(*bom);
    }
    return std::nullopt;
}

}  // namespace sorvanto::PackageReceipts
