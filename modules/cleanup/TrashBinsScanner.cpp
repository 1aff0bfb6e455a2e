/*
 * Turns what already lies in Trash folders into cleanup items, without deleting anything itself.
 * The scan gathers up to three groups: the home Trash, the cloud drive's Trash folders and those
 * of other drives. A readable folder becomes an item holding its entries, less the ignored ones,
 * with the folder as allowed root. A home Trash that exists but cannot be opened becomes an item
 * that empties it as a whole; the scan time is then left with TrashEmptier, so that a later run
 * can tell what came in afterwards.
 */
#include "modules/cleanup/TrashBinsScanner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/TrashEmptier.h"
#include "permissions/PromptFreeAccess.h"
#include "platform/Localization.h"
#include "platform/MountedVolumes.h"
#include "platform/Trash.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/SizeFormat.h"

namespace sorvanto {

namespace {

std::string countText(std::size_t count) {
    if (count == 1) return tr("1 item");
    return CleanupSupport::withCount(tr("%1 items"), static_cast<std::int64_t>(count));
}

std::string trashReason() {
    return tr("Selected because these files are already in the Trash. Emptying it deletes them for good.");
}

// Adds with overflow checking: a total that would pass the largest size stays at it.
void add(std::int64_t& total, std::int64_t value) {
    // On overflow the builtin has already stored the wrapped sum in total, so the limit must
    // overwrite it. The sign of value picks the side, as a positive value can only pass the
    // maximum.
    if (__builtin_add_overflow(total, value, &total)) {
        total = value < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
}

// Once the task is cancelled the remaining entries count as 0, so a total finished after that is
// too small.
std::int64_t measure(const std::string& entry, const std::function<std::int64_t(const std::string&)>& entrySize) {
    if (concurrency::isCancelled()) return 0;
    return entrySize ? entrySize(entry) : FileWalker::allocatedSize(entry);
}

// An ignored path is left out here once for the item's count, size and paths, because the callers
// derive all three from this list. If every entry is ignored the list is empty, and callers treat
// the folder as an empty Trash.
std::vector<std::string> entriesOf(const std::string& folder, const ScanContext& context) {
    std::vector<std::string> entries;
    for (const auto& path : FileWalker::children(folder)) {
        if (!context.ignoreList.contains(path)) entries.push_back(path);
    }
    return entries;
}

}  // namespace

std::vector<TrashBinsScanner::TrashVolume> TrashBinsScanner::TrashVolume::mounted() {
    std::vector<TrashVolume> result;
    for (const auto& mounted : platform::MountedVolumes::list()) {
        TrashVolume volume;
        volume.path = mounted.path;
        volume.name = mounted.name.empty() ? CleanupSupport::lastComponent(mounted.path) : mounted.name;
        volume.isRootFileSystem = mounted.isRootFileSystem;
        volume.isLocal = mounted.isLocal;
        volume.isBrowsable = mounted.isBrowsable;
        volume.isReadOnly = mounted.isReadOnly;
        // A volume the system says nothing about counts as removable, so it needs Full Disk Access.
        volume.isRemovableOrEjectable = mounted.isRemovable.value_or(true);
        result.push_back(std::move(volume));
    }
    return result;
}

std::optional<CleanItem> TrashBinsScanner::userTrash(const ScanContext& context) { return userTrash(context, {}); }

std::optional<CleanItem> TrashBinsScanner::userTrash(const ScanContext& context,
                                                     const std::function<std::int64_t(const std::string&)>& entrySize) {
    const std::string folder = platform::Trash::homeTrash(context.home).files();
    CleanItem item;
    item.id = folder;
    // The home's Trash is the user's own, wherever the home lies: the desktop calls it "Trash"
    // (the Trash folders of other drives are named after their drive).
    item.name = tr("Trash");
    item.icon = ItemIcons::Symbol{"trash.fill"};
    item.selectedByDefault = true;
    item.tags = {"trash"};
    item.selectionReason = trashReason();
    // The result of the open separates a Trash that cannot be read from an empty one, as both
    // would otherwise end with no entries. An unreadable one gives an item without paths; an empty
    // or absent one gives no item.
    DIR* stream = opendir(folder.c_str());
    if (!stream) {
        if (!CleanupSupport::linkStatus(folder)) return std::nullopt;
        item.detail = tr("Size unavailable without Full Disk Access");
        item.action = ItemActions::EmptyTrashWithFinder{};
        // What a run may empty is what this scan could have shown.
        TrashEmptier::rememberScan(context.home, std::chrono::system_clock::now());
        return item;
    }
    std::vector<std::string> entries;
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        if (!context.ignoreList.contains(path)) entries.push_back(path);
    }
    closedir(stream);
    if (entries.empty()) return std::nullopt;
    std::int64_t total = 0;
    for (const auto& entry : entries) add(total, measure(entry, entrySize));
    item.detail = countText(entries.size());
    item.paths = entries;
    item.size = total;
    // Deletion is direct, since moving these files to the Trash again would free nothing.
    item.action = ItemActions::Remove{DeletionMode::delete_};
    item.allowedRoot = folder;
    return item;
}

// Builds the places where such a folder can lie and keeps the ones that exist. Besides three fixed
// paths, a child of Mobile Documents such as "Notes" adds "Notes/Documents/.Trash".
std::vector<std::string> TrashBinsScanner::iCloudTrashFolders(const std::string& home) {
    const std::string mobile = home + "/Library/Mobile Documents";
    std::vector<std::string> candidates = {mobile + "/com~apple~CloudDocs/.Trash",
                                           home + "/Library/CloudStorage/iCloud Drive/.Trash", mobile + "/.Trash"};
    for (const auto& child : FileWalker::children(mobile)) {
        if (CleanupSupport::lastComponent(child) != "com~apple~CloudDocs")
            candidates.push_back(child + "/Documents/.Trash");
    }
    std::vector<std::string> folders;
    for (const auto& candidate : candidates) {
        const auto status = CleanupSupport::linkStatus(candidate);
        // linkStatus describes the entry itself, so a symbolic link is refused even where
        // isDirectory accepts its target. Otherwise files lying elsewhere would be listed as
        // trash.
        if (FileWalker::isDirectory(candidate) && status && !S_ISLNK(status->st_mode)) folders.push_back(candidate);
    }
    return folders;
}

std::vector<CleanItem> TrashBinsScanner::iCloudTrashItems(const ScanContext& context,
                                                          std::optional<bool> fullDiskAccess) {
    // The access test applies to the user's own home; another home is read without it. A given
    // fullDiskAccess replaces the probe, and a lack of access gives the same empty result as
    // having no trash.
    if (CleanupSupport::isOwnHome(context.home)) {
        const bool access = fullDiskAccess ? *fullDiskAccess : PromptFreeAccess::hasFullDiskAccess();
        if (!access) return {};
    }
    std::set<std::string> seen;
    std::vector<CleanItem> items;
    for (const auto& folder : iCloudTrashFolders(context.home)) {
        // Two candidate paths can lead to one folder through a link higher up. Comparing resolved
        // paths keeps its files from being listed and counted twice.
        if (!seen.insert(SafetyGuard::resolveFully(folder)).second) continue;
        const auto entries = entriesOf(folder, context);
        if (entries.empty()) continue;
        std::int64_t allocated = 0;
        std::int64_t logical = 0;
        for (const auto& entry : entries) {
            if (concurrency::isCancelled()) continue;
            FileWalker::walk(entry, false, [&](const FileWalker::Entry& visited) {
                if (!visited.isDirectory) {
                    add(allocated, visited.allocatedSize);
                    add(logical, visited.logicalSize);
                }
                return FileWalker::Decision::proceed;
            });
        }
        // Tells the drive's own trash from that of an app's container. The last test looks at the
        // end of the path, and 23 is the length of "Mobile Documents/.Trash" (16 + 1 + 6).
        const bool drive =
            folder.find("/com~apple~CloudDocs/") != std::string::npos ||
            folder.find("/iCloud Drive/") != std::string::npos ||
            (folder.size() >= 23 && folder.compare(folder.size() - 23, 23, "Mobile Documents/.Trash") == 0);
        CleanItem item;
        item.id = folder;
        if (drive) {
            item.name = tr("Cloud Drive Trash");
        } else {
            // The inner rfind finds the slash before ".Trash" and the outer one the slash before
            // "Documents". Cutting there turns ".../Notes/Documents/.Trash" into ".../Notes",
            // which is shown as "Notes Trash".
            const std::string twoUp = folder.substr(0, folder.rfind('/', folder.rfind('/') - 1));
            item.name = CleanupSupport::lastComponent(twoUp) + tr(" Trash");
        }
        std::string detail = entries.size() == 1 ? tr("1 item") : countText(entries.size());
        std::int64_t cloudOnly = 0;
        // Files kept in the cloud have a logical size but few or no blocks on disk: 5,000,000
        // logical and 1,000,000 allocated bytes report 4,000,000. Small files often occupy more
        // than their length, which can make the difference negative and then adds no text.
        if (!__builtin_sub_overflow(logical, allocated, &cloudOnly) && cloudOnly >= 1) {
            detail += " \u00B7 " + SizeFormat::standard(cloudOnly) + tr(" only in the cloud");
        }
        item.detail = detail;
        item.paths = entries;
        item.size = allocated;
        item.icon = ItemIcons::Symbol{"icloud"};
        item.action = ItemActions::Remove{DeletionMode::delete_};
        item.selectedByDefault = true;
        item.allowedRoot = folder;
        item.tags = {"trash", "iCloudTrash"};
        item.selectionReason =
            tr("Selected because these files are already in the trash. Removing them deletes them "
               "from the cloud on all your devices.");
        items.push_back(std::move(item));
    }
    return items;
}

// Makes one item per Trash folder, so a drive with two filled ones gives two items of the same
// name, told apart by their id.
std::vector<CleanItem> TrashBinsScanner::volumeTrashItems(const ScanContext& context,
                                                          std::optional<bool> fullDiskAccess) const {
    std::vector<CleanItem> items;
    for (const auto& volume : volumes ? volumes() : std::vector<TrashVolume>{}) {
        // The start-up volume is left out because its Trash is the home Trash, which userTrash
        // covers. Entries on a read-only volume could not be deleted.
        if (volume.isRootFileSystem || !volume.isLocal || !volume.isBrowsable || volume.isReadOnly) continue;
        // A fixed volume is read without the access test. The test comes before the Trash folders
        // are looked up, so a removable volume without access is passed over whole.
        if (volume.isRemovableOrEjectable) {
            const bool access = fullDiskAccess ? *fullDiskAccess : PromptFreeAccess::hasFullDiskAccess();
            if (!access) continue;
        }
        for (const auto& trash : platform::Trash::volumeTrashes(volume.path)) {
            const std::string folder = trash.files();
            const auto status = CleanupSupport::linkStatus(folder);
            if (!FileWalker::isDirectory(folder) || !status || S_ISLNK(status->st_mode)) continue;
            const auto entries = entriesOf(folder, context);
            if (entries.empty()) continue;
            std::int64_t total = 0;
            for (const auto& entry : entries) add(total, measure(entry, entrySize));
            CleanItem item;
            item.id = folder;
            item.name = tr("Trash on ") + volume.name;
            item.detail = countText(entries.size());
            item.paths = entries;
            item.size = total;
            item.icon = ItemIcons::Symbol{"externaldrive.fill"};
            item.action = ItemActions::Remove{DeletionMode::delete_};
            item.selectedByDefault = true;
            item.allowedRoot = folder;
            item.tags = {"trash"};
            item.selectionReason = trashReason();
            items.push_back(std::move(item));
        }
    }
    return items;
}

// The progress fractions are fixed steps, not measurements: 0.2 before the home Trash, 0.5 before
// the cloud folders and 1.0 at the end. They are reported even if the group that follows is
// disabled.
std::vector<CleanCategory> TrashBinsScanner::scan(const ScanContext& context, const ProgressCallback& progress) const {
    std::vector<CleanGroup> groups;
    auto report = [&](double fraction, std::optional<std::string> detail) {
        if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
    };
    report(0.2, platform::Trash::homeTrash(context.home).files());
    if (!disabledGroups.count("trashes")) {
        if (auto item = userTrash(context, entrySize)) {
            CleanGroup group{"trashes", tr("Trash"), std::nullopt, ItemIcons::Symbol{"trash"}, {*item}};
            groups.push_back(std::move(group));
        }
    }
    report(0.5, context.home + "/Library/Mobile Documents");
    if (!disabledGroups.count("iCloudTrash")) {
        auto items = iCloudTrashItems(context, std::nullopt);
        if (!items.empty()) {
            groups.push_back(CleanGroup{"iCloudTrash", tr("Cloud Drive Trash"),
                                        tr("Removing these deletes them from the cloud on all your devices."),
                                        ItemIcons::Symbol{"icloud"}, sortedBySize(std::move(items))});
        }
    }
    concurrency::checkCancellation();
    if (!disabledGroups.count("mountedTrashes")) {
        auto items = volumeTrashItems(context, std::nullopt);
        if (!items.empty()) {
            groups.push_back(CleanGroup{"mountedTrashes", tr("Trash on Other Drives"), std::nullopt,
                                        ItemIcons::Symbol{"externaldrive"}, sortedBySize(std::move(items))});
        }
    }
    report(1.0, std::nullopt);
    // Without a group there is no category at all, rather than an empty one.
    if (groups.empty()) return {};
    CleanCategory category;
    category.id = "trashBins";
    category.title = tr("Trash Bins");
    category.summary = tr("Files you already deleted that still take up space.");
    category.symbol = "trash.fill";
    category.groups = std::move(groups);
    return {category};
}

}  // namespace sorvanto
