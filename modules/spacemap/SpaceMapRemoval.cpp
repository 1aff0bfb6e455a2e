/*
 * Turns one ticked path into the largest pieces that can go to the Trash whole, then moves them
 * one by one. Rules::current() gathers the ignore list, folder access and cloud locations; plan()
 * walks the tree with them and yields units to move plus spared paths with a reason, changing
 * nothing on disk. perform() runs plan(), refuses unconfirmed cloud content, and checks each unit
 * again just before its move. A unit that fails is noted and the loop goes on, so Incomplete can
 * report the failures together at the end.
 */
#include "modules/spacemap/SpaceMapRemoval.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "model/CloudFiles.h"
#include "model/FileWalker.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::SpaceMapRemoval {

namespace {

constexpr std::uint32_t kLockedMask = 0xA0002;

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    // The search resumes behind the inserted text, so a file name that itself contains "%@" is not
    // expanded again.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

// Flags that cannot be read count as 0, so the flag tests on such a path come out false.
std::uint32_t flagsOf(const std::string& path) { return FileFlags::read(path).value_or(0); }

bool touchesCloud(const Rules& rules, const std::string& path) { return rules.cloud.syncedRoot(path).has_value(); }

// The reason a folder (other than the ticked one's own device test) is spared, if any.
std::optional<Reason> folderReason(const Rules& rules, const std::string& path, std::uint32_t flags) {
    // The first match wins: a path both ignored and locked is reported as ignored. plan() applies
    // this test to files as well as folders.
    if (rules.ignoreList.contains(path)) return Reason::ignored;
    if (rules.isCloudOnly(path, flags)) return Reason::cloudOnly;
    // Any one bit of the mask is enough to spare the path.
    if (flags & kLockedMask) return Reason::locked;
    return std::nullopt;
}

std::optional<Reason> folderPlaceReason(const Rules& rules, const std::string& path) {
    // Comes first so that a blocked folder is answered before the marker test below looks at the
    // disk.
    if (rules.access.blockedFolder(path)) return Reason::permission;
    if (rules.cloud.isDriveRoot(path)) return Reason::driveRoot;
    // The marker test is limited to synced roots and the home folder. An empty home must be
    // excluded, since its prefix would be "/" and match every absolute path. The added slash keeps
    // "/Users/ann" from matching "/Users/anna".
    const bool inCloudOrHome = rules.cloud.syncedRoot(path).has_value() ||
                               (!rules.cloud.home.empty() && path.rfind(rules.cloud.home + "/", 0) == 0);
    if (inCloudOrHome && FileWalker::isDirectory(path) && CloudFiles::carriesRootMarker(path)) {
        return Reason::driveRoot;
    }
    return std::nullopt;
}

// A folder the walk is still inside, kept on a stack with the deepest last. units holds the pieces
// to move if the folder itself has to stay; files is the count reported if it goes whole.
struct Frame {
    std::string path;
    int level = 0;
    bool touchesCloud = false;
    std::int64_t files = 0;
    bool hasSpared = false;
    std::vector<Unit> units;
};

}  // namespace

bool Rules::defaultIsCloudOnly(const std::string&, std::uint32_t flags) {
    return (flags & CloudLocations::kDatalessFlag) != 0;
}

Rules Rules::current(const PerformOptions& options) {
    Rules rules;
    rules.ignoreList = options.ignoreList;
    rules.access = ScanAccess::current();
    // One blocked folder of the two is enough to turn this off.
    const bool detect = !rules.access.blockedFolder(options.home + "/Desktop") &&
                        !rules.access.blockedFolder(options.home + "/Documents");
    rules.cloud = CloudLocations::of(options.home, detect);
    return rules;
}

std::string toRaw(Reason reason) {
    switch (reason) {
        case Reason::cloudOnly:
            return "cloudOnly";
        case Reason::locked:
            return "locked";
        case Reason::ignored:
            return "ignored";
        case Reason::otherVolume:
            return "otherVolume";
        case Reason::unreadable:
            return "unreadable";
        case Reason::permission:
            return "permission";
        case Reason::driveRoot:
            return "driveRoot";
    }
    // The switch has no default; a value outside the listed reasons ends here.
    return "unreadable";
}

ActionError ActionError::nothingRemovable(const std::string& name) {
    return ActionError(Kind::nothingRemovable,
                       replaceAll(tr("Nothing in “%@” can be removed here: what it holds is only in the cloud, locked, "
                                     "protected or on another volume."),
                                  "%@", name));
}

ActionError ActionError::cloudNotConfirmed(const std::string& name) {
    return ActionError(Kind::cloudNotConfirmed,
                       replaceAll(tr("“%@” is stored in a cloud drive. Confirm that removing it also deletes it from "
                                     "the cloud, then try again."),
                                  "%@", name));
}

std::string Incomplete::describe(int removed, const std::vector<std::string>& failed,
                                 const std::vector<std::string>& reasons) {
    std::string names;
    // At most three names are spelled out, while the count in the sentence covers all failures.
    // With removed 2, four failures a, b, c, d and the single reason "Busy.", the English text is
    // "2 items were moved to the Trash; 4 could not be: a (Busy), b, c."
    for (std::size_t i = 0; i < failed.size() && i < 3; ++i) {
        if (i) names += ", ";
        names += failed[i];
        // reasons may be shorter than failed; a name without a reason stands alone.
        std::string reason = i < reasons.size() ? reasons[i] : std::string();
        while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
        if (!reason.empty()) names += " (" + reason + ")";
    }
    // The number moved decides the sentence's grammar; the count that could not be moved
    // follows "could not be" whatever its number.
    std::string text = tr(removed == 1 ? "1 item was moved to the Trash; %lld could not be: %@."
                                       : "%lld items were moved to the Trash; %lld could not be: %@.");
    // The order matters: the first "%lld" is the moved count, and once it is filled the next
    // search finds the failed count. The singular text has just the second one. Names go in last,
    // so a "%lld" inside a file name is left as it is.
    if (removed != 1) text.replace(text.find("%lld"), 4, std::to_string(removed));
    if (const auto at = text.find("%lld"); at != std::string::npos) text.replace(at, 4, std::to_string(failed.size()));
    return replaceAll(text, "%@", names);
}

// The base class is initialized before the members, so describe() still reads the full lists
// before they are moved from.
Incomplete::Incomplete(const std::string& itemName, int removedCount, std::vector<std::string> failedNames,
                       std::int64_t freedBytes, std::vector<std::string> failedReasons)
    : PartialCleanupFailure(freedBytes, {CleanFailure{itemName, describe(removedCount, failedNames, failedReasons)}}),
      removed(removedCount),
      failed(std::move(failedNames)),
      reasons(std::move(failedReasons)) {}

std::optional<std::string> permissionRefusal(const std::string& path) {
    struct stat item {};
    // lstat judges a symbolic link itself, not its target. No refusal is given for a path that
    // does not exist.
    if (path.empty() || path == "/" || ::lstat(path.c_str(), &item) != 0) return std::nullopt;
    const auto slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const uid_t user = ::getuid();
    struct stat folder {};
    // Taking an item out of a folder needs write and search permission on that folder, whatever
    // the item's own mode is.
    bool may = ::access(parent.c_str(), W_OK | X_OK) == 0 && ::stat(parent.c_str(), &folder) == 0;
    // In a sticky folder only the owner of the item or of the folder may take it out.
    if (may && (folder.st_mode & S_ISVTX) != 0 && user != 0 && folder.st_uid != user && item.st_uid != user) {
        may = false;
    }
    // A folder moved to another folder has its ".." entry rewritten.
    const bool readOnlyFolder = may && S_ISDIR(item.st_mode) && ::access(path.c_str(), W_OK) != 0;
    if (may && !readOnlyFolder) return std::nullopt;
    // Ownership picks the sentence, and the user's own items come first, so a root user is not
    // told that a root-owned item is out of reach.
    if (item.st_uid == user) {
        return readOnlyFolder ? tr("This folder is read-only, so it cannot be moved to the Trash.")
                              : tr("Your account may not take this item out of the folder it is in.");
    }
    if (item.st_uid == 0) return tr("This item belongs to the system, and your account may not remove it.");
    // The number stands in when the account has no name entry: an item of uid 502 without one is
    // shown as belonging to "502".
    std::string owner = std::to_string(item.st_uid);
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(item.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        owner = found->pw_name;
    }
    return replaceAll(tr("This item belongs to the account “%@”, and your account may not remove it."), "%@", owner);
}

// Folders are decided from the bottom up: one with nothing spared below becomes a single unit,
// otherwise it stays and its pieces are passed up. Say A holds b.txt, a locked c.txt and a folder
// D with two files: the units are b.txt and D (files 2), while A and c.txt stay. Without the lock
// the plan is A alone, with files 4.
Plan plan(const std::string& path, const Rules& rules, const std::function<bool()>& isCancelled) {
    struct stat status {};
    // An empty plan, which perform() reports as nothing removable.
    if (::lstat(path.c_str(), &status) != 0) return {};
    const bool isFolder = S_ISDIR(status.st_mode);
    const std::uint32_t ownFlags = flagsOf(path);
    {
        std::optional<Reason> reason = folderReason(rules, path, ownFlags);
        if (!reason && isFolder) reason = folderPlaceReason(rules, path);
        if (reason) return Plan{{}, {{path, *reason}}};
    }
    // A symbolic link to a folder also ends here, because lstat does not follow it; the link is
    // the unit.
    if (!isFolder) return Plan{{Unit{path, false, 1, touchesCloud(rules, path)}}, {}};

    Plan result;
    std::vector<Frame> frames;
    bool cancelled = false;
    bool finishedRoot = false;
    std::uint64_t counter = 0;
    // Copied now because close() overwrites status with its own lstat calls.
    const dev_t device = status.st_dev;

    // A frame whose folder is done: its units go to the frame above (or make the plan).
    const auto close = [&] {
        Frame done = std::move(frames.back());
        frames.pop_back();
        // A protected folder whose listing is blocked is never shown to the walk at all; one
        // below this folder keeps the folder from going whole.
        for (const auto& blocked : rules.access.folders) {
            // The slash test keeps "/a/bc" from counting as below "/a/b". Deeper frames close
            // first, so a blocked folder may already be recorded; the frame that recorded it
            // passes hasSpared upwards, and it is not listed twice.
            if (!blocked.readable && blocked.path.size() > done.path.size() &&
                blocked.path.compare(0, done.path.size(), done.path) == 0 && blocked.path[done.path.size()] == '/' &&
                ::lstat(blocked.path.c_str(), &status) == 0 &&
                std::none_of(result.spared.begin(), result.spared.end(),
                             [&](const Spared& spared) { return spared.path == blocked.path; })) {
                result.spared.push_back({blocked.path, Reason::permission});
                done.hasSpared = true;
            }
        }
        std::vector<Unit> units;
        // An empty folder has nothing spared, so it becomes a unit too, with files 0.
        if (done.hasSpared) {
            units = std::move(done.units);
        } else {
            units.push_back(Unit{done.path, true, done.files, done.touchesCloud});
        }
        if (frames.empty()) {
            result.units = std::move(units);
            finishedRoot = true;
            return;
        }
        Frame& top = frames.back();
        top.units.insert(top.units.end(), units.begin(), units.end());
        top.files += done.files;
        // Without this the parent would go whole and take the spared path with it.
        if (done.hasSpared) top.hasSpared = true;
    };
    // The walk visits a folder before its contents, so an entry at level n means the folders at
    // level n and deeper are finished. After "/A/C/d" (level 2), "/A/e" (level 1) closes C and
    // leaves A on top as its parent.
    const auto closeTo = [&](int level) {
        while (!frames.empty() && frames.back().level >= level) close();
    };
    const auto spare = [&](const std::string& at, Reason reason) {
        result.spared.push_back({at, reason});
        if (!frames.empty()) frames.back().hasSpared = true;
    };

    const bool ran = FileWalker::walk(
        path, true, [] { return false; },
        [&](const FileWalker::Entry& entry) {
            // Cancellation is polled on every 256th entry, not on each one.
            if (++counter % 256 == 0 && isCancelled && isCancelled()) {
                cancelled = true;
                return FileWalker::Decision::stop;
            }
            // The ticked folder passed its tests before the walk, so its frame is pushed without
            // repeating them.
            if (entry.level == 0) {
                frames.push_back(Frame{entry.path, 0, touchesCloud(rules, entry.path), 0, false, {}});
                return FileWalker::Decision::proceed;
            }
            closeTo(entry.level);
            // With the ticked folder's frame dropped as unreadable, there is nowhere to collect
            // units.
            if (frames.empty()) return FileWalker::Decision::skipDescendants;
            const std::uint32_t flags = flagsOf(entry.path);
            if (entry.isDirectory) {
                std::optional<Reason> reason = folderReason(rules, entry.path, flags);
                // Tested before folderPlaceReason(), so a folder on another volume is spared
                // without a look for a marker in it.
                if (!reason && entry.device != device) reason = Reason::otherVolume;
                if (!reason) reason = folderPlaceReason(rules, entry.path);
                if (reason) {
                    spare(entry.path, *reason);
                    return FileWalker::Decision::skipDescendants;
                }
                frames.push_back(Frame{entry.path, entry.level, touchesCloud(rules, entry.path), 0, false, {}});
                return FileWalker::Decision::proceed;
            }
            if (auto reason = folderReason(rules, entry.path, flags)) {
                spare(entry.path, *reason);
                return FileWalker::Decision::proceed;
            }
            frames.back().files += 1;
            // Files are kept as separate units until their folder closes; they are discarded if it
            // goes whole.
            frames.back().units.push_back(Unit{entry.path, false, 1, touchesCloud(rules, entry.path)});
            return FileWalker::Decision::proceed;
        },
        [&](const std::string& unreadable) {
            // Told right after the folder's own visit: its frame is the deepest and is dropped.
            if (!frames.empty() && frames.back().path == unreadable) {
                // The unreadable folder yields no unit, and its parent is marked so that it cannot
                // go whole either.
                frames.pop_back();
                result.spared.push_back({unreadable, Reason::unreadable});
                if (!frames.empty()) frames.back().hasSpared = true;
            } else {
                spare(unreadable, Reason::unreadable);
            }
        });
    // A partial walk could miss spared paths, so a cancelled one gives up all its units.
    if (cancelled || (!ran && isCancelled && isCancelled())) return {};
    closeTo(0);
    // Still false when the ticked folder's frame was dropped or no entry at level 0 came.
    if (!finishedRoot) result.units.clear();
    return result;
}

bool containsCloudOnlyItem(const std::string& folder, const Rules& rules) {
    bool found = false;
    FileWalker::walk(folder, false, FileWalker::currentTaskIsCancelled, [&](const FileWalker::Entry& entry) {
        // One hit settles the answer, so the walk stops there.
        if (rules.isCloudOnly(entry.path, flagsOf(entry.path))) {
            found = true;
            return FileWalker::Decision::stop;
        }
        return FileWalker::Decision::proceed;
    });
    return found && !concurrency::isCancelled();
}

std::int64_t perform(const CleanItem& item, const PerformOptions& options, const Rules& rules,
                     const Environment& environment) {
    concurrency::checkCancellation();
    // The item must carry exactly one absolute path.
    if (item.paths.size() != 1 || item.paths.front().empty() || item.paths.front().front() != '/') {
        throw CleanupPreflight::Failure::changed(item.name);
    }
    const Plan planned = plan(item.paths.front(), rules, [] { return concurrency::isCancelled(); });
    // plan() returns an empty plan on cancellation; checking here keeps that from being reported
    // as nothing removable.
    concurrency::checkCancellation();
    if (planned.units.empty()) throw ActionError::nothingRemovable(item.name);
    // The whole plan is looked through before the first move, so a missing confirmation leaves the
    // disk untouched.
    if (!item.tags.count("user-confirmed")) {
        for (const auto& unit : planned.units) {
            if (unit.touchesCloud) throw ActionError::cloudNotConfirmed(item.name);
        }
    }

    int moved = 0;
    std::int64_t freed = 0;
    std::vector<std::string> failed;
    std::vector<std::string> reasons;
    for (const auto& unit : planned.units) {
        concurrency::checkCancellation();
        CleanItem unitItem;
        unitItem.id = item.id + "|" + unit.path;
        unitItem.name = lastComponent(unit.path);
        unitItem.paths = {unit.path};
        unitItem.icon = ItemIcons::Symbol{"doc"};
        unitItem.action = ItemActions::Remove{DeletionMode::trash};
        unitItem.selectedByDefault = true;
        try {
            const auto refusal = rules.refusal ? rules.refusal(unit.path) : permissionRefusal(unit.path);
            // Thrown into the handler below, which records the text as this unit's reason and goes
            // on with the next unit.
            if (refusal) throw std::runtime_error(*refusal);
            const auto captured = CleanupPreflight::capture(unitItem, options, false);
            CleanupPreflight::requireApplicationsStopped(unitItem, {}, options, environment.preflight);
            captured.revalidate(unit.path, options, true);
            struct stat status {};
            const bool exists = ::lstat(unit.path.c_str(), &status) == 0;
            // The plan may be out of date by now, as a file can lose its local copy after the
            // walk. A folder is searched again because the unit stands for all it holds.
            if (unit.isFolder ? containsCloudOnlyItem(unit.path, rules)
                              : exists && rules.isCloudOnly(unit.path, flagsOf(unit.path))) {
                throw ActionError::nothingRemovable(unitItem.name);
            }
            // A unit that has vanished counts neither as moved nor as failed.
            if (!exists) continue;
            // Measured just before the move: what the Trash now holds is what this run freed here.
            const std::int64_t bytes = unit.isFolder ? FileWalker::allocatedSize(unit.path, [] { return false; })
                                                     : static_cast<std::int64_t>(status.st_blocks) * 512;
            environment.trash(unit.path, options.home);
            // Counted after the call returns, so a throwing move adds to neither total.
            ++moved;
            freed += bytes;
        } catch (const concurrency::CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            failed.push_back(unitItem.name);
            // Pushed together with the name: describe() pairs the two lists by index.
            reasons.push_back(error.what());
        }
    }
    // Waits until all units were tried, and carries the bytes already freed so that they are not
    // lost with the error.
    if (!failed.empty()) throw Incomplete(item.name, moved, std::move(failed), freed, std::move(reasons));
    return freed;
}

std::int64_t perform(const CleanItem& item, const PerformOptions& options) {
    return perform(item, options, Rules::current(options));
}

}  // namespace sorvanto::SpaceMapRemoval
