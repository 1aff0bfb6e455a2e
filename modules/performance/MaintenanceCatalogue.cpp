/*
 * Turns a maintenance task into what the user sees and into the item that runs it. The caller
 * first gets the text, fixed or built around a size or count, and hands it to the item builder,
 * which adds title and icon and then picks one of two forms. A task with a command is wrapped by
 * the watchdog and never preselected, while a task without one becomes a custom action carrying
 * only its raw name. Nothing is kept between calls, so the platform and the caller's arguments
 * decide the result.
 */
#include "modules/performance/MaintenanceCatalogue.h"

#include "modules/performance/MaintenanceCommand.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"

namespace sorvanto::MaintenanceCatalogue {

namespace {

// Fills only the first "%1". A text without the marker comes back unchanged, so a translation that
// drops it loses the figure but still shows.
std::string replaced(std::string text, const std::string& value) {
    const auto at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

std::string title(MaintenanceTask task) {
    switch (task) {
        case MaintenanceTask::freeUpPurgeableSpace:
            return tr("Free Up Purgeable Space");
        case MaintenanceTask::freeUpRAM:
            return tr("Free Up RAM");
        case MaintenanceTask::flushDNS:
            return tr("Flush DNS Cache");
        case MaintenanceTask::speedUpMail:
            return tr("Speed Up Mail");
        case MaintenanceTask::reindexSpotlight:
            return tr("Rebuild Search Index");
        case MaintenanceTask::repairPermissions:
            return tr("Repair Disk Permissions");
        case MaintenanceTask::periodicScripts:
            return tr("Run Maintenance Scripts");
        case MaintenanceTask::thinSnapshots:
            return tr("Thin Local Snapshots");
    }
    // Each listed task has returned by now. The switch has no default, which lets the compiler
    // warn when a new task lacks a title.
    return {};
}

std::string symbol(MaintenanceTask task) {
    switch (task) {
        case MaintenanceTask::freeUpPurgeableSpace:
            return "internaldrive";
        case MaintenanceTask::freeUpRAM:
            return "memorychip";
        case MaintenanceTask::flushDNS:
            return "network";
        case MaintenanceTask::speedUpMail:
            return "envelope";
        case MaintenanceTask::reindexSpotlight:
            return "magnifyingglass";
        case MaintenanceTask::repairPermissions:
            return "lock.shield";
        case MaintenanceTask::periodicScripts:
            return "gearshape.2";
        case MaintenanceTask::thinSnapshots:
            return "clock.arrow.circlepath";
    }
    return {};
}

std::string description(MaintenanceTask task) {
    switch (task) {
        case MaintenanceTask::freeUpRAM:
            return tr("Releases inactive memory so active apps get more of it.");
        case MaintenanceTask::flushDNS:
            return tr("Fixes websites that won't load after network changes.");
        case MaintenanceTask::reindexSpotlight:
            return tr("Rebuilds the desktop's file search index when searches miss or duplicate results.");
        case MaintenanceTask::repairPermissions:
            return tr("Resets permissions in your home folder when apps can't save files.");
        case MaintenanceTask::periodicScripts:
            return tr("Rotates logs and cleans temporary system files.");
        // Purgeable space, Mail and thinning end here: their texts hold a size or a count that has
        // to be measured first, so the three builders below make them.
        default:
            return {};
    }
}

std::string purgeableDescription(std::int64_t estimatedBytes) {
    return replaced(tr("Releases up to %1 of purgeable data, such as old caches and local snapshots."),
                    SizeFormat::standard(estimatedBytes));
}

std::string mailDescription(std::int64_t indexBytes) {
    return replaced(tr("Rebuilds Mail's message index (%1) for faster searching. Mail has to be closed while it runs."),
                    SizeFormat::standard(indexBytes));
}

std::string snapshotsDescription(std::int64_t count) {
    // One snapshot has a sentence of its own because the general text is plural. A count of 0
    // takes the general text and reads "0 local snapshots."
    if (count == 1)
        return tr("1 local snapshot. Removes the snapshots the snapshot tool's own cleanup rules can spare.");
    return replaced(tr("%1 local snapshots. Removes the snapshots the snapshot tool's own cleanup rules can spare."),
                    std::to_string(static_cast<long long>(count)));
}

// Thinning is missing here although it can run as root: the item builder recognises it by its
// command instead. Adding a task here sends its item down the command path even when the platform
// gives no command.
bool isAdministrator(MaintenanceTask task) {
    switch (task) {
        case MaintenanceTask::freeUpRAM:
        case MaintenanceTask::flushDNS:
        case MaintenanceTask::reindexSpotlight:
        case MaintenanceTask::repairPermissions:
        case MaintenanceTask::periodicScripts:
            return true;
        default:
            return false;
    }
}

std::string administratorReason() {
    return tr("Needs your administrator password, so it is never selected automatically.");
}

std::string administratorNote() {
    return tr(
        "Tasks that need your administrator password are never selected automatically. You'll be asked once "
        "when you run them.");
}

CleanItem item(MaintenanceTask task, const std::string& description, const MaintenancePlatform& platform,
               const std::optional<std::string>& mailIndex, const std::optional<std::vector<std::string>>& given) {
    CleanItem item;
    item.id = itemID(task);
    item.name = title(task);
    item.icon = ItemIcons::Symbol{symbol(task)};
    // The size stays 0, since the purgeable estimate and the size of Mail's index appear only in
    // the description text.
    item.size = 0;
    item.tags = {"task"};
    // A task with a command on this machine runs it under the watchdog: as root where the platform
    // says so, else as the user; a task without one is the module's own action.
    const auto command = given ? *given : platform.command ? platform.command(task) : std::vector<std::string>{};
    // A command given by the caller wins over the platform's, and that is how thinning gets here.
    // Mail has neither a command nor an administrator entry, so it skips this block and becomes a
    // custom action.
    if (isAdministrator(task) || !command.empty()) {
        // Thinning removes snapshots through the tool's own rules, which only root may apply.
        const bool root =
            platform.asRoot ? platform.asRoot(task) : isAdministrator(task) || task == MaintenanceTask::thinSnapshots;
        item.action =
            ItemActions::Command{MaintenanceCommand::bounded(command, MaintenancePlatform::timeLimit(task)), root};
        item.selectedByDefault = false;
        // The live platform answers false for the search index alone, so the reason below speaks
        // only of searches. The same task on the macOS platform, which leaves asRoot unset, counts
        // as an administrator task and takes the root path.
        if (!root) {
            item.detail = description;
            item.selectionReason =
                tr("Searches miss files until the index is rebuilt, so this task is never selected automatically.");
            return item;
        }
        // The password sentence, the tag, the flag and the reason belong together: they are set
        // only for an item whose command runs as root.
        item.detail = description + " " + tr("Needs your administrator password.");
        item.tags.insert("admin");
        item.requiresAdmin = true;
        item.selectionReason = administratorReason();
        return item;
    }
    item.detail = description;
    item.action = ItemActions::Custom{toRaw(task)};
    switch (task) {
        case MaintenanceTask::freeUpPurgeableSpace:
            // This is the only place where an item is selected by default.
            item.selectedByDefault = true;
            break;
        case MaintenanceTask::speedUpMail:
            // The path tells the Mail action which database to compact. Without an index the item
            // is still made, but with no path set here.
            if (mailIndex) item.paths = {*mailIndex};
            item.selectionReason =
                tr("Mail has to quit while its index is rebuilt, so this task is never selected automatically.");
            break;
        default:
            break;
    }
    return item;
}

}  // namespace sorvanto::MaintenanceCatalogue
