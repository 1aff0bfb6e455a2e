#include "modules/applications/PackageReceiptCandidates.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "model/ParallelWork.h"
#include "model/SafetyGuard.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"

namespace sorvanto::PackageReceipts {

namespace {

namespace PathText = platform::PathText;

// Splits at "/", dropping empty pieces; at most `limit` pieces, the last one holding the rest
// of the text.
std::vector<std::string_view> pieces(std::string_view path, std::size_t limit = SIZE_MAX) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start < path.size()) {
        if (path[start] == '/') {
            ++start;
            continue;
        }
        if (parts.size() + 1 == limit) {
            parts.push_back(path.substr(start));
            break;
        }
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end;
    }
    return parts;
}

bool hasParentComponent(std::string_view path) {
    for (std::string_view part : pieces(path)) {
        if (part == "..") return true;
    }
    return false;
}

// A payload entry that is absolute, names nothing the system could open, or steps out of its
// install location.
bool isMalformedEntry(std::string_view entry) {
    return (!entry.empty() && entry.front() == '/') || PathText::hasNul(entry) || entry == ".." ||
           entry.starts_with("../") || entry.ends_with("/..") || entry.find("/../") != std::string_view::npos;
}

std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

bool beginsWithAny(std::string_view path, const std::vector<std::string>& prefixes) {
    for (const auto& prefix : prefixes) {
        if (path.starts_with(prefix)) return true;
    }
    return false;
}

// The roots in their two forms, and the leading components that a path must share with one of
// them before it is worth standardising.
struct RootFilter {
    std::vector<std::string> normalized;
    std::vector<std::string> slashedStandardized;
    std::vector<std::string> slashedNormalized;
    std::unordered_set<std::string> heads;  // the first two components of a root (one if it has one)
    std::unordered_set<std::string> tops;   // the only component of a one-component root

    explicit RootFilter(const std::vector<std::string>& roots) {
        std::vector<std::string> standardized;
        for (const auto& root : roots) {
            normalized.push_back(SafetyGuard::normalize(root));
            standardized.push_back(PathText::standardizing(root));
        }
        for (const auto* list : {&normalized, &standardized}) {
            for (const auto& root : *list) {
                const auto parts = pieces(root);
                if (parts.empty()) continue;
                if (parts.size() == 1) {
                    heads.emplace(parts[0]);
                    tops.emplace(parts[0]);
                } else {
                    heads.insert(std::string(parts[0]) + "/" + std::string(parts[1]));
                }
            }
        }
        for (const auto& root : standardized) slashedStandardized.push_back(withSlash(root));
        for (const auto& root : normalized) slashedNormalized.push_back(withSlash(root));
    }

    bool passesQuickFilter(std::string_view path) const {
        const auto parts = pieces(path, 3);
        if (parts.empty()) return false;
        const std::string head =
            parts.size() == 1 ? std::string(parts[0]) : std::string(parts[0]) + "/" + std::string(parts[1]);
        return heads.count(head) > 0 || tops.count(std::string(parts[0])) > 0;
    }
};

// A consecutive range of one record's payload entries.
struct Chunk {
    std::size_t record;
    std::size_t begin;
    std::size_t end;
};

// Where a record's entries are relative to: its install location, absolute, under the system root.
std::string installBase(const PackageReceiptRecord& record, const platform::SystemPaths& system) {
    std::string location = record.installLocation;
    if (location.empty() || location.front() != '/') location.insert(location.begin(), '/');
    return system.resolve(location);
}

std::set<std::string> expand(const Chunk& chunk, const std::vector<std::string>& relativePaths, const std::string& base,
                             const RootFilter& filter) {
    std::set<std::string> taken;
    std::string lastBundle;  // entries of one bundle come in runs: normalise the bundle once per run
    for (std::size_t index = chunk.begin; index < chunk.end; ++index) {
        const std::string& entry = relativePaths[index];
        if (isMalformedEntry(entry)) continue;

        std::string joined = withSlash(base) + entry;
        for (std::size_t at; (at = joined.find("/./")) != std::string::npos;) joined.replace(at, 3, "/");

        // Everything inside a bundle is the bundle; whether it lies under a root is decided later.
        if (joined.find(".app") != std::string::npos) {
            if (auto bundle = detail::applicationBundle(joined)) {
                if (*bundle != lastBundle) {
                    taken.insert(SafetyGuard::normalize(PathText::standardizing(*bundle)));
                    lastBundle = std::move(*bundle);
                }
                continue;
            }
        }
        if (!filter.passesQuickFilter(joined)) continue;

        const std::string standardized = PathText::standardizing(joined);
        if (!beginsWithAny(standardized, filter.slashedStandardized) &&
            !beginsWithAny(standardized, filter.slashedNormalized)) {
            continue;
        }
        taken.insert(SafetyGuard::normalize(standardized));
    }
    return taken;
}

bool equalsOrBelow(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

bool isProtected(std::string_view path) {
    for (const auto& prefix : SafetyGuard::protectedPrefixes()) {
        if (equalsOrBelow(path, prefix)) return true;
    }
    return false;
}

}  // namespace

FileState state(const std::string& path) {
    struct stat status {};
    if (PathText::hasNul(path) || ::lstat(path.c_str(), &status) != 0) return FileState::missing;
    switch (status.st_mode & S_IFMT) {
        case 0:
            return FileState::missing;
        case S_IFLNK:
            return FileState::symbolicLink;
        case S_IFDIR:
            return FileState::directory;
        default:
            return FileState::file;
    }
}

std::vector<std::string> supportedRoots(const std::string& home) {
    const auto system = platform::SystemPaths::current();
    std::vector<std::string> roots = AppInventory::supportRoots(home, true);
    roots.push_back(system.resolve("/Applications"));
    roots.push_back(home + "/Applications");
    roots.push_back(system.resolve("/Library/PrivilegedHelperTools"));
    return roots;
}

std::vector<PackageReceiptCandidate> candidates(const std::vector<InstalledApp>& apps,
                                                const PackageReceiptSnapshot& snapshot, const std::string& home,
                                                const FileStateProbe& fileState) {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    return detail::candidates(apps, snapshot, home, fileState, processors);
}

namespace detail {

std::optional<std::string> applicationBundle(std::string_view path) {
    std::string bundle;
    for (std::string_view part : pieces(path)) {
        bundle.push_back('/');
        bundle.append(part);
        if (part.ends_with(".app")) return bundle;
    }
    return std::nullopt;
}

std::vector<PackageReceiptCandidate> candidates(const std::vector<InstalledApp>& apps,
                                                const PackageReceiptSnapshot& snapshot, const std::string& home,
                                                const FileStateProbe& fileState, int processors) {
    const auto system = platform::SystemPaths::current();

    // Known applications by normalised bundle path, each with the paths as the inventory gave them.
    std::set<std::string> appPaths;
    std::map<std::string, std::set<std::string>> appIndex;
    for (const auto& app : apps) {
        const std::string normalized = SafetyGuard::normalize(app.path);
        appPaths.insert(normalized);
        appIndex[normalized].insert(app.path);
    }

    const RootFilter filter(supportedRoots(home));

    // Only packages installed on the startup volume, at a location that stays where it says, count.
    const auto& records = snapshot.records;
    std::vector<std::optional<std::string>> bases(records.size());
    std::vector<Chunk> chunks;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const auto& record = records[r];
        if (record.volume != "/" || hasParentComponent(record.installLocation)) continue;
        bases[r] = installBase(record, system);
        const std::size_t count = record.relativePaths.size();
        for (std::size_t begin = 0; begin < count; begin += kChunkSize) {
            chunks.push_back(Chunk{r, begin, std::min(count, begin + kChunkSize)});
        }
    }

    auto expandChunk = [&](const Chunk& chunk) {
        return expand(chunk, records[chunk.record].relativePaths, *bases[chunk.record], filter);
    };
    std::vector<std::set<std::string>> expanded;
    if (chunks.size() < 2 || processors < 2) {
        for (const auto& chunk : chunks) expanded.push_back(expandChunk(chunk));
    } else {
        expanded = ParallelWork::map(chunks, processors, expandChunk);
    }
    std::vector<std::set<std::string>> payloads(records.size());
    for (std::size_t c = 0; c < chunks.size(); ++c) payloads[chunks[c].record].merge(expanded[c]);

    // Packages to the applications whose bundles they install; a bundle nobody knows marks the
    // package as carrying some other application.
    std::map<std::string, std::set<std::string>> packagePayload;
    std::map<std::string, std::set<std::string>> packageApps;
    std::set<std::string> foreignPackages;
    for (std::size_t r = 0; r < records.size(); ++r) {
        if (!bases[r]) continue;
        const std::string& id = records[r].packageID;
        auto& payload = packagePayload[id];
        for (const auto& path : payloads[r]) {
            payload.insert(path);
            const auto bundle = applicationBundle(path);
            if (!bundle) continue;
            if (const auto known = appIndex.find(*bundle); known != appIndex.end()) {
                packageApps[id].insert(known->second.begin(), known->second.end());
            } else {
                foreignPackages.insert(id);
            }
        }
    }

    // One claim per path, or per outermost bundle however many of its files are listed.
    std::map<std::string, std::set<std::string>> claims;
    for (const auto& [id, payload] : packagePayload) {
        for (const auto& path : payload) claims[applicationBundle(path).value_or(path)].insert(id);
    }

    const std::string resolvedHome = SafetyGuard::resolveFully(home);
    const std::set<std::string> important = SafetyGuard::importantFolders(resolvedHome);
    // In a Mac-shaped tree the system folders lie under its root: test their system form too.
    auto forms = [&](const std::string& path) {
        std::vector<std::string> result{path};
        if (system.root != "/") {
            if (auto systemForm = system.strip(path); systemForm && *systemForm != path) {
                result.push_back(std::move(*systemForm));
            }
        }
        return result;
    };

    std::vector<PackageReceiptCandidate> result;
    for (const auto& [path, packages] : claims) {
        std::set<std::string> owners;
        for (const auto& id : packages) {
            if (const auto found = packageApps.find(id); found != packageApps.end()) {
                owners.insert(found->second.begin(), found->second.end());
            }
        }
        if (owners.empty()) continue;
        if (const auto bundle = applicationBundle(path); bundle && *bundle != path) continue;

        const std::string* allowedRoot = nullptr;
        for (const auto& root : filter.normalized) {
            if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/' &&
                (!allowedRoot || root.size() > allowedRoot->size())) {
                allowedRoot = &root;
            }
        }
        if (!allowedRoot) continue;

        bool refused = false;
        for (const auto& form : forms(path)) refused = refused || important.count(form) > 0 || isProtected(form);
        if (refused) continue;

        const FileState probed = fileState(path);
        if (probed == FileState::missing) continue;
        if (probed == FileState::directory && appPaths.count(path) == 0) continue;

        std::optional<std::string> keep;
        const bool foreign = std::any_of(packages.begin(), packages.end(),
                                         [&](const std::string& id) { return foreignPackages.count(id) > 0; });
        if (!snapshot.issues.empty()) {
            keep = tr("Package records could not all be read \u2014 kept");
        } else if (owners.size() != 1 || foreign) {
            keep = tr("Installer package contains other applications \u2014 kept");
        } else if (packages.size() > 1) {
            keep = tr("Claimed by multiple installer packages \u2014 kept");
        } else if (probed == FileState::symbolicLink || SafetyGuard::resolveFully(path) != path) {
            keep = tr("Installer payload is a symbolic link \u2014 kept");
        }

        result.push_back(PackageReceiptCandidate{
            .path = path,
            .owners = std::move(owners),
            .packageIDs = packages,
            .allowedRoot = *allowedRoot,
            .canonicalPath = path,
            .protectionReason = std::move(keep),
        });
    }
    return result;
}

}  // namespace detail

}  // namespace sorvanto::PackageReceipts
