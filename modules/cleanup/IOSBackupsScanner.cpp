/*
 * Turns a folder of device backups into cleanup groups with preselected items. groups() lists the
 * subfolders, has read() take each one's device name, key and dates from its property lists, and
 * measures its size. Backups with a device name are gathered per device key and sorted newest
 * first; the rest go into one broken group at the end. The first item of a device's sorted list is
 * the one left unselected, so sorting has to be finished before the items are built.
 */
#include "modules/cleanup/IOSBackupsScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "model/FileWalker.h"
#include "modules/cleanup/CleanupSupport.h"
#include "platform/Localization.h"
#include "platform/PropertyListFile.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto::IOSBackupsScanner {

namespace {

using platform::codesign::PropertyList;

// The link status is checked first so that a symbolic link or special file with the right name is
// refused and not read. A root that is not a dictionary counts as no list, which lets callers look
// up keys without testing the root again.
std::optional<PropertyList> plist(const std::string& path) {
    const auto status = CleanupSupport::linkStatus(path);
    if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
    auto list = platform::PropertyListFile::read(path);
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    return list;
}

// An empty string counts as an absent key, so a backup with a blank "Device Name" ends in the
// broken group and does not form a device without a title.
std::optional<std::string> nonEmptyString(const std::optional<PropertyList>& list, const char* key) {
    if (!list) return std::nullopt;
    auto text = PropertyList::string(PropertyList::item(list->root(), key));
    if (!text || text->empty()) return std::nullopt;
    return text;
}

std::optional<Date> dateOf(const std::optional<PropertyList>& list, const char* key) {
    if (!list) return std::nullopt;
    return CleanupSupport::propertyListDate(PropertyList::item(list->root(), key));
}

// Only the start of the product type is compared, so "iPad13,4" gives "ipad"; an absent or unknown
// type falls back to "iphone".
std::string symbolOf(const std::optional<std::string>& productType) {
    if (productType && productType->rfind("iPad", 0) == 0) return "ipad";
    if (productType && productType->rfind("iPod", 0) == 0) return "ipodtouch";
    return "iphone";
}

}  // namespace

// A missing or unreadable property list leaves fields empty and does not stop the call. A folder
// with neither list still gets its path and, where it can be read, its modification time.
Backup read(const std::string& path) {
    const auto info = plist(path + "/Info.plist");
    const auto status = plist(path + "/Status.plist");
    Backup backup;
    backup.path = path;
    backup.deviceName = nonEmptyString(info, "Device Name");
    backup.productType = nonEmptyString(info, "Product Type");
    std::optional<std::string> identifier;
    if (info) {
        identifier = PropertyList::string(PropertyList::item(info->root(), "Target Identifier"));
        if (!identifier) identifier = PropertyList::string(PropertyList::item(info->root(), "Unique Identifier"));
    }
    // Lowercasing makes backups whose identifiers differ only in case share a device. Without an
    // identifier, name and product type stand in, such as "Tablet|iPad13,4"; with neither
    // identifier nor name the key stays empty.
    if (identifier) {
        backup.deviceKey = CleanupSupport::lowercased(*identifier);
    } else if (backup.deviceName) {
        backup.deviceKey = *backup.deviceName + "|" + backup.productType.value_or("");
    }
    backup.date = dateOf(status, "Date");
    if (!backup.date) backup.date = dateOf(info, "Last Backup Date");
    if (!backup.date) backup.date = FileWalker::modificationDate(path);
    // Kept apart from the date because the broken group judges recent change on disk, not the
    // recorded backup time.
    backup.modified = FileWalker::modificationDate(path);
    return backup;
}

std::vector<CleanGroup> groups(const ScanContext& context, const std::optional<std::string>& root, Date now) {
    const std::string folder = root ? *root : context.home + "/Library/Application Support/MobileSync/Backup";
    std::vector<Backup> backups;
    for (const auto& child : FileWalker::children(folder)) {
        if (!FileWalker::isDirectory(child)) continue;
        const auto status = CleanupSupport::linkStatus(child);
        if (!status || S_ISLNK(status->st_mode) || context.ignoreList.contains(child)) continue;
        backups.push_back(read(child));
    }
    if (backups.empty()) return {};
    std::map<std::string, std::int64_t> sizes;
    for (const auto& backup : backups) sizes[backup.path] = FileWalker::allocatedSize(backup.path);

    std::vector<std::string> deviceOrder;
    std::map<std::string, std::vector<Backup>> devices;
    std::vector<Backup> broken;
    for (const auto& backup : backups) {
        // The name is required even when an identifier is known, since it becomes the title of the
        // device's group.
        if (!backup.deviceName || !backup.deviceKey) {
            broken.push_back(backup);
            continue;
        }
        // The map iterates by key, so the order of first appearance is kept separately; it later
        // decides between devices of equal total size.
        if (!devices.count(*backup.deviceKey)) deviceOrder.push_back(*backup.deviceKey);
        devices[*backup.deviceKey].push_back(backup);
    }

    std::vector<std::pair<std::int64_t, CleanGroup>> deviceGroups;
    for (const auto& key : deviceOrder) {
        auto list = devices[key];
        // Undated backups take the smallest date and sink to the end, so one leads the list only
        // when no backup of the device has a later date. The stable sort keeps folder order among
        // equal dates.
        std::stable_sort(list.begin(), list.end(), [](const Backup& a, const Backup& b) {
            return a.date.value_or(Date::min()) > b.date.value_or(Date::min());
        });
        // This refers into the list, which must not be reordered or resized from here on. The list
        // has at least one entry, because a key enters the order together with its first backup.
        const Backup& newest = list.front();
        const std::string deviceName = newest.deviceName.value_or("");
        CleanGroup group;
        group.id = "iosBackups:" + key;
        group.title = deviceName + (newest.productType ? " (" + *newest.productType + ")" : std::string());
        group.subtitle = list.size() == 1
                             ? tr("1 backup")
                             : CleanupSupport::withCount(tr("%1 backups"), static_cast<std::int64_t>(list.size()));
        group.icon = ItemIcons::Symbol{symbolOf(newest.productType)};
        std::int64_t total = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Backup& backup = list[i];
            const bool isNewest = i == 0;
            CleanItem item;
            item.id = backup.path;
            item.name = backup.date ? CleanupSupport::dateTimeText(*backup.date) : tr("Unknown date");
            item.detail = isNewest ? tr("Latest \u00B7 ") + deviceName : deviceName;
            item.paths = {backup.path};
            item.size = sizes[backup.path];
            item.date = backup.date;
            item.icon = ItemIcons::Symbol{symbolOf(backup.productType)};
            item.action = ItemActions::Remove{DeletionMode::delete_};
            // Of three backups of one device, the first stays unselected and the other two are
            // preselected.
            item.selectedByDefault = !isNewest;
            item.allowedRoot = folder;
            item.tags = {"iosBackup"};
            if (isNewest) {
                item.tags.insert("latest-backup");
                item.tags.insert("device:" + deviceName);
                item.selectionReason =
                    tr("This is the newest backup of this device. Keep it unless you have a newer backup elsewhere.");
            } else {
                item.selectionReason = tr("Selected because a newer backup of this device exists.");
            }
            total += item.size;
            group.items.push_back(std::move(item));
        }
        deviceGroups.emplace_back(total, std::move(group));
    }
    // Devices with totals of 40 GB and 60 GB come out as 60, then 40.
    std::stable_sort(deviceGroups.begin(), deviceGroups.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<CleanGroup> result;
    for (auto& entry : deviceGroups) result.push_back(std::move(entry.second));

    if (!broken.empty()) {
        std::vector<CleanItem> items;
        for (const auto& backup : broken) {
            // A backup still being written may lack its device information, so one changed within
            // 86400 seconds, or whose time is unknown, is not preselected. A folder changed 2
            // hours ago stays unselected, one changed 3 days ago is selected.
            const bool recent = !backup.modified || *backup.modified > now - std::chrono::seconds(86400);
            CleanItem item;
            item.id = backup.path;
            item.name = CleanupSupport::lastComponent(backup.path);
            item.detail = tr("No device information");
            item.paths = {backup.path};
            item.size = sizes[backup.path];
            item.date = backup.modified;
            item.icon = ItemIcons::Symbol{"exclamationmark.triangle"};
            item.action = ItemActions::Remove{DeletionMode::delete_};
            item.selectedByDefault = !recent;
            item.allowedRoot = folder;
            item.tags = {"iosBackup", "brokenBackup"};
            item.selectionReason =
                recent ? tr("This backup changed in the last day and may still be in progress.")
                       : tr("Selected because this backup has no device information and cannot be restored.");
            items.push_back(std::move(item));
        }
        CleanGroup group;
        group.id = "iosBackups:broken";
        group.title = tr("Broken Backups");
        group.subtitle = tr("Backups that cannot be restored.");
        group.icon = ItemIcons::Symbol{"exclamationmark.triangle"};
        group.items = sortedBySize(std::move(items));
        // Appended after the device groups were sorted, so it stays last whatever its size.
        result.push_back(std::move(group));
    }
    return result;
}

}  // namespace sorvanto::IOSBackupsScanner
