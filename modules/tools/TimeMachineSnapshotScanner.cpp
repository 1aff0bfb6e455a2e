/*
 * Turns a listing of local snapshots into one category of removable items. The scan asks the
 * lister for snapshots and failure texts, builds an item from each snapshot and collects them in a
 * single group. Failures are weighed only after that: with no item left they become an exception,
 * otherwise they are added to the category's note. The scanner itself removes nothing; each item
 * carries the command that does.
 */
#include "modules/tools/TimeMachineSnapshotScanner.h"

#include <unicode/datefmt.h>

#include <memory>
#include <stdexcept>

#include "modules/performance/MaintenanceCommand.h"
#include "modules/tools/ToolsLog.h"
#include "platform/Localization.h"
#include "privileged/SystemHelperSnapshots.h"

namespace sorvanto {

namespace {

using platform::LocalSnapshots::Snapshot;
using platform::LocalSnapshots::Tool;

constexpr const char* kSymbol = "clock.arrow.circlepath";
// A removal that takes longer than this is stopped; the tool keeps the snapshot then.
constexpr double kRemoveSeconds = 300;

// Callers may pass an empty callback, and calling an empty std::function would throw.
void report(const ProgressCallback& progress, double fraction, std::optional<std::string> detail) {
    if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
}

// Formats in ICU's default locale, with a long date and a short time. ICU counts a UDate in
// milliseconds since 1970, hence the factor of 1000. The factory hands over ownership and may
// return null, which gives an empty string here.
std::string formatted(Date date) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort));
    if (!format) return {};
    icu::UnicodeString text;
    format->format(static_cast<UDate>(secondsSince1970(date) * 1000.0), text);
    std::string result;
    text.toUTF8String(result);
    return result;
}

// "snapper root #12" or "Timeshift 2026-12-18_04-10-00": how the tool itself names it.
std::string label(const Snapshot& snapshot) {
    if (snapshot.tool == Tool::snapper) return "snapper " + snapshot.config + " #" + snapshot.id;
    return "Timeshift " + snapshot.id;
}

std::string joined(const std::vector<std::string>& lines, const std::string& separator) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += separator;
        text += line;
    }
    return text;
}

}  // namespace

// The desktop user's view: where a tool refuses the account, the helper daemon lists as root.
TimeMachineSnapshotScanner::TimeMachineSnapshotScanner() : lister_([] { return SystemHelperSnapshots::list(); }) {}

// The removal command is asked for first, because a snapshot without one could be shown but not
// removed. For snapper, configuration "root", number 12, no date and the description "before
// update", the name is "snapper root #12" and the detail "snapper root #12 · before update".
std::optional<CleanItem> TimeMachineSnapshotScanner::item(const Snapshot& snapshot) {
    const auto command = platform::LocalSnapshots::removeCommand(snapshot);
    if (!command) return std::nullopt;
    const std::string named = label(snapshot);
    CleanItem item;
    // snapper numbers its snapshots per configuration, so "root" and "home" can both have a 12;
    // the configuration in the id keeps them apart.
    item.id = snapshot.tool == Tool::snapper ? "snapshot:snapper:" + snapshot.config + ":" + snapshot.id
                                             : "snapshot:timeshift:" + snapshot.id;
    item.name = snapshot.date ? formatted(*snapshot.date) : named;
    item.detail = snapshot.description.empty() ? named : named + " \u00b7 " + snapshot.description;
    item.paths = {};
    // An unknown size counts as 0, so it adds nothing to a total.
    item.size = snapshot.size.value_or(0);
    item.date = snapshot.date;
    item.icon = ItemIcons::Symbol{kSymbol};
    // Every value is one element of the vector: the watchdog hands them to the tool as positional
    // parameters, and the administrator batch quotes every element.
    item.action = ItemActions::Command{MaintenanceCommand::bounded(*command, kRemoveSeconds), true};
    item.selectedByDefault = false;
    item.requiresAdmin = true;
    item.allowedRoot = std::nullopt;
    // The confirmation before the run names each snapshot by this tag.
    item.tags = {"snapshots", "admin", "localsnapshot:" + named + (item.name != named ? ", " + item.name : "")};
    item.selectionReason = tr("Needs your administrator password, so it is never selected automatically.");
    return item;
}

// The case of one tool comes last, so front() is reached only when the list holds exactly one
// entry.
std::string TimeMachineSnapshotScanner::emptySubtitle(const std::vector<Tool>& installed) {
    if (installed.empty())
        return tr(
            "Looked for snapper and Timeshift, the tools that keep local snapshots on this computer: neither is "
            "installed.");
    if (installed.size() > 1) return tr("snapper and Timeshift keep no local snapshots on this computer.");
    std::string text = tr("%1 keeps no local snapshots on this computer.");
    text.replace(text.find("%1"), 2, platform::LocalSnapshots::name(installed.front()));
    return text;
}

std::vector<CleanCategory> TimeMachineSnapshotScanner::scan(const ScanContext&,
                                                            const ProgressCallback& progress) const {
    report(progress, 0.3, tr("Looking for local snapshots"));
    // Without a lister the listing stays empty, and the scan ends as if there were no snapshots.
    platform::LocalSnapshots::Listing listing;
    if (lister_) listing = lister_();
    std::vector<CleanItem> items;
    for (const auto& snapshot : listing.snapshots) {
        // A snapshot that yields no item is logged and passed over, so one odd entry does not hide
        // the others.
        if (auto made = item(snapshot)) {
            items.push_back(std::move(*made));
        } else {
            logging::warning(logging::tools, "local snapshot of an unexpected form skipped: {} {}", snapshot.config,
                             snapshot.id);
        }
    }
    report(progress, 1.0, std::nullopt);
    // The test is on the items made, not on the snapshots listed. One failing tool is enough to
    // throw when the other has nothing to show, because an empty result would then claim more than
    // is known.
    if (items.empty()) {
        if (!listing.failures.empty())
            throw std::runtime_error(tr("The local snapshots could not be listed. ") + joined(listing.failures, " "));
        return {};
    }

    CleanGroup group;
    group.id = "snapshots";
    group.title = tr("Local Snapshots");
    group.subtitle = std::nullopt;
    group.icon = ItemIcons::Symbol{kSymbol};
    group.items = std::move(items);

    CleanCategory category;
    category.id = "snapshots";
    category.title = tr("Local Snapshots");
    category.summary = tr("Snapshots of this computer's file systems, kept on the same disk.");
    category.symbol = kSymbol;
    category.groups.push_back(std::move(group));
    std::string note =
        tr("Each snapshot is removed by the tool that made it. Backups on other disks are not affected.");
    // With at least one item the scan succeeds, and the failure texts go into the note so that the
    // list is not taken for complete.
    if (!listing.failures.empty())
        note += " " + tr("Some snapshots could not be listed: ") + joined(listing.failures, " ");
    category.note = note;
    category.managerTitle = std::nullopt;
    return {std::move(category)};
}

}  // namespace sorvanto
