/*
 * Builds the screen definition of a single tool out of the definition of the module that owns it.
 * The owner's definition is taken first, then its title, texts and scanners are replaced by the
 * tool's own, and the updater and malware tools also get their own headlines. Scanners are not
 * created at that point: the definition holds a factory that picks and configures one from the
 * sources when it is called with a scan context. The sources are a set of replaceable factory
 * functions, so the same selection logic works with the live scanners or with others.
 */
#include "modules/tools/ToolDefinitions.h"

#include <algorithm>
#include <chrono>

#include "modules/applications/module/LeftoversScanner.h"
#include "modules/applications/module/UninstallerScanner.h"
#include "modules/applications/updates/UpdaterScanner.h"
#include "modules/cleanup/MailAttachmentsScanner.h"
#include "modules/cleanup/SystemJunkScanner.h"
#include "modules/cleanup/TrashBinsScanner.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/SimilarImagePreference.h"
#include "modules/performance/MaintenanceScanner.h"
#include "modules/performance/startup/LaunchItemsScanner.h"
#include "modules/privacy/AppPermissionsScanner.h"
#include "modules/privacy/PrivacyScanner.h"
#include "modules/protection/module/MalwareScanner.h"
#include "modules/tools/FilteredScanner.h"
#include "modules/tools/TimeMachineSnapshotScanner.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"

namespace sorvanto::ToolDefinitions {

namespace {

// Four tools share one clutter scanner type; this value says which of its searches to switch on.
enum class ClutterKind { largeFiles, duplicates, similarImages, downloads };

// Changes the scanner it gets from the source, so the source should hand out a fresh object on
// each call; a shared one would carry one tool's settings into another's scan.
ScannerPointer clutterTool(const Sources& sources, ClutterKind kind, const ScanContext& context) {
    auto scanner = sources.clutter();
    if (!scanner) return nullptr;
    // All four switches are assigned, whatever the scanner's defaults are, so exactly one search
    // is on. For duplicates they become false, true, false, false.
    scanner->includeLargeFiles = kind == ClutterKind::largeFiles;
    scanner->includeDuplicates = kind == ClutterKind::duplicates;
    scanner->includeSimilarImages = kind == ClutterKind::similarImages;
    scanner->includeDownloads = kind == ClutterKind::downloads;
    // Only the downloads tool follows the target of the context; the other kinds clear the root.
    scanner->downloadsRoot = kind == ClutterKind::downloads ? context.target : std::nullopt;
    // Read at every scan, so a change in Settings applies to the next one.
    scanner->similarImagePreference = SimilarImagePreferences::load(platform::UserDefaults::standard());
    scanner->duplicateScope = DuplicateFinder::Scope::everywhere;
    scanner->includeDownloadSources = true;
    return scanner;
}

// The flag goes to the launch items source, while the ids decide which categories of its result
// survive. A null base is returned as null, since the filter dereferences its base without a
// check.
ScannerPointer filteredLaunchItems(const Sources& sources, bool includeLoginItems, std::set<std::string> kept) {
    auto base = sources.launchItems(includeLoginItems);
    if (!base) return nullptr;
    return std::make_shared<FilteredScanner>(std::move(base), std::move(kept));
}

// Returns null when the source is not set or gives no scanner; scanners() then leaves the list
// empty.
ScannerPointer makeScanner(ToolKind tool, const Sources& sources, const ScanContext& context) {
    // An unset source gives null here instead of the std::bad_function_call that calling an empty
    // std::function throws.
    const auto call = [](const std::function<ScannerPointer()>& make) { return make ? make() : nullptr; };
    switch (tool) {
        case ToolKind::appLeftovers:
            return call(sources.leftovers);
        case ToolKind::appUpdater:
            return call(sources.updater);
        case ToolKind::uninstaller:
            return call(sources.uninstaller);
        case ToolKind::applicationPermissions:
            return call(sources.appPermissions);
        case ToolKind::malwareFinder:
            return call(sources.malware);
        case ToolKind::privacyItems:
            return call(sources.privacy);
        case ToolKind::backgroundItems:
            // The filter also lets through the disabled background items and the startup-recovery
            // issue, although neither id is listed here.
            return filteredLaunchItems(sources, false, {"backgroundItems", "managedBackgroundItems"});
        case ToolKind::loginItems:
            return filteredLaunchItems(sources, true, {"loginItems", "managedLoginItems"});
        case ToolKind::maintenanceTasks:
            // This source takes the flow as an argument, so it does not fit the call helper and
            // has its own check for being unset.
            return sources.maintenance ? sources.maintenance(MaintenanceFlow::myTools) : nullptr;
        case ToolKind::timeMachineSnapshots:
            return call(sources.snapshots);
        case ToolKind::downloads:
            return clutterTool(sources, ClutterKind::downloads, context);
        case ToolKind::duplicateFinder:
            return clutterTool(sources, ClutterKind::duplicates, context);
        case ToolKind::largeFiles:
            return clutterTool(sources, ClutterKind::largeFiles, context);
        case ToolKind::similarImages:
            return clutterTool(sources, ClutterKind::similarImages, context);
        case ToolKind::systemJunk:
            return call(sources.systemJunk);
        case ToolKind::mailAttachments:
            return call(sources.mailAttachments);
        case ToolKind::trashBins:
            return call(sources.trashBins);
    }
    // Reached only if the value matches none of the cases above.
    return nullptr;
}

// Holds untranslated string literals, which live as long as the program; make() passes them
// through tr() when it builds the definition.
struct EmptyText {
    const char* title;
    const char* subtitle;
};

// What a tool says when its scan found nothing: what that tool looked for, never its owner
// module's whole scan (a tool that found no updates has not looked for leftovers).
EmptyText emptyText(ToolKind tool) {
    switch (tool) {
        case ToolKind::appLeftovers:
            return {"No app leftovers found.", "No files remain of applications that are no longer installed."};
        case ToolKind::appUpdater:
            return {"Your apps are up to date.", "No updates were found for your applications."};
        case ToolKind::applicationPermissions:
            return {"No app permissions to review.", "No application holds access that can be managed here."};
        case ToolKind::backgroundItems:
            return {"No background items found.", "No background services or helper programs are set to run."};
        case ToolKind::downloads:
            return {"Your downloads are tidy.", "No installers, archives or other one-time downloads were found."};
        case ToolKind::duplicateFinder:
            return {"No duplicates found.", "No file is stored more than once in the places that were scanned."};
        case ToolKind::largeFiles:
            return {"No large or old files found.", "No big or long-unused files were found in the scanned places."};
        case ToolKind::loginItems:
            return {"No login items found.", "No application opens automatically when you log in."};
        case ToolKind::mailAttachments:
            return {"No mail attachments found.", "No downloaded attachments were found in your mail accounts."};
        case ToolKind::maintenanceTasks:
            return {"No maintenance tasks to run.", "None of the maintenance tasks applies to this computer now."};
        case ToolKind::malwareFinder:
            return {"No threats found.", "No malware, adware or other unwanted software was found."};
        case ToolKind::privacyItems:
            return {"No privacy items found.", "No browsing history, cookies or recent-item lists were found."};
        case ToolKind::similarImages:
            return {"No similar images found.", "No groups of look-alike photos were found in the scanned places."};
        case ToolKind::systemJunk:
            return {"No system junk found.", "No caches, logs or temporary files need cleaning right now."};
        case ToolKind::timeMachineSnapshots:
            // The subtitle names the snapshot tools this computer has; make() sets it.
            return {"No local snapshots found.", ""};
        case ToolKind::trashBins:
            return {"Your Trash bins are empty.", "No Trash on this computer or its drives holds anything."};
        case ToolKind::uninstaller:
            return {"No applications found.", "No installed application could be listed for removal."};
    }
    return {"Nothing found.", "The scan found nothing to review."};
}

// The Malware Finder's headline counts what its one scan found: threats first, else the
// suspicious items it lists, never "No threats found." above a list of them.
std::string malwareHeadline(const ScanResult& result) {
    // Two separate counts, because one kind hides the other: with 2 threats and 3 suspicious items
    // the headline speaks of the 2 threats alone.
    long long threats = 0;
    long long suspicious = 0;
    for (const auto& category : result.categories) {
        for (const auto& group : category.groups) {
            for (const auto& item : group.items) {
                // Quarantine records and unreadable store entries sit in the same category; they
                // are no finding of this scan.
                if (item.tags.count("threat")) {
                    threats += 1;
                } else if (item.tags.count("suspicious")) {
                    suspicious += 1;
                }
            }
        }
    }
    // One and many are separate texts, so each can be translated as a whole. The number goes in
    // after translation: for 3, "%lld threats found on your computer." becomes "3 threats found on
    // your computer." A translation without the placeholder is shown as it is.
    const auto counted = [](const char* one, const char* many, long long n) {
        if (n == 1) return tr(one);
        std::string text = tr(many);
        const auto at = text.find("%lld");
        if (at != std::string::npos) text.replace(at, 4, std::to_string(n));
        return text;
    };
    if (threats >= 1)
        return counted("1 threat found on your computer.", "%lld threats found on your computer.", threats);
    // Reached only with no threat counted.
    if (suspicious >= 1) return counted("1 suspicious item found.", "%lld suspicious items found.", suspicious);
    return tr("No threats found.");
}

}  // namespace

// Fills each source with a function that builds a new scanner per call. Nothing is constructed
// here, so making the sources is cheap, and no scanner state passes from one scan to the next
// through them.
Sources Sources::live() {
    Sources sources;
    sources.leftovers = [] { return std::make_shared<LeftoversScanner>(); };
    sources.updater = [] { return std::make_shared<UpdaterScanner>(); };
    sources.uninstaller = [] { return std::make_shared<UninstallerScanner>(); };
    // The standard user and system permission databases and the standard extension reader.
    sources.appPermissions = [] { return std::make_shared<AppPermissionsScanner>(); };
    sources.privacy = [] { return std::make_shared<PrivacyScanner>(); };
    // The Protection module's malware scanner at the scan context's depth, without the pauses
    // that pace the module's own scan.
    sources.malware = [] {
        return std::make_shared<const MalwareScanner>(MalwareScanner::Sources::live(), std::nullopt,
                                                      std::chrono::nanoseconds(0), std::chrono::nanoseconds(0));
    };
    // The flag is passed on to the constructor: the login items tool asks with true, the
    // background items tool with false.
    sources.launchItems = [](bool includeLoginItems) {
        return std::make_shared<LaunchItemsScanner>(includeLoginItems);
    };
    // Measured on the running system, with the standard probes.
    sources.maintenance = [](MaintenanceFlow flow) { return std::make_shared<MaintenanceScanner>(flow); };
    sources.snapshots = [] { return std::make_shared<TimeMachineSnapshotScanner>(); };
    sources.clutter = [] { return std::make_shared<ClutterScanner>(); };
    // All tasks, the standard startup runtime and the live helper client, as Cleanup's own.
    sources.systemJunk = [] { return std::make_shared<SystemJunkScanner>(); };
    sources.mailAttachments = [] { return std::make_shared<MailAttachmentsScanner>(); };
    // No group left out, the standard volume lister.
    sources.trashBins = [] { return std::make_shared<TrashBinsScanner>(); };
    return sources;
}

// The returned factory holds copies of the tool and the sources, so it stays valid after the
// caller's sources are gone. It chooses the scanner on each call, which is why the context's
// target and the stored image preference are those of the current scan.
ModuleDefinition::ScannerFactory scanners(ToolKind tool, const Sources& sources) {
    return [tool, sources](const ScanContext& context) {
        ModuleDefinition::Scanners list;
        // A null scanner is not put in the list, so users of the list meet no null entry from
        // here.
        if (auto scanner = makeScanner(tool, sources, context)) list.push_back(std::move(scanner));
        return list;
    };
}

// Starts from the owner module's definition and overwrites parts of it, so a field not set here
// keeps the owner's value. A new field on which tools and modules differ needs a line here as
// well.
ModuleDefinition make(ToolKind tool, const Sources& sources) {
    ModuleDefinition definition = ModuleDefinition::make(ownerModule(tool));
    definition.flowTitle = title(tool);
    definition.startsWithoutIntro = true;
    definition.reviewAllTitle = tr("Review All Items");
    // Cleared so that an initial selection coming with the owner's definition does not apply to
    // the tool.
    definition.initialSelection = nullptr;
    definition.scanners = scanners(tool, sources);
    const EmptyText empty = emptyText(tool);
    definition.emptyTitle = tr(empty.title);
    definition.emptySubtitle = tr(empty.subtitle);
    // Has to follow the general assignment above, which it replaces. The installed tools are
    // looked up when the definition is made, so one installed later is not named until make() runs
    // again.
    if (tool == ToolKind::timeMachineSnapshots)
        definition.emptySubtitle = TimeMachineSnapshotScanner::emptySubtitle(platform::LocalSnapshots::installed());
    if (tool == ToolKind::appUpdater) {
        // "Up to date" is said only after a check that ran: a result holding no update but the
        // checks that could not run says so, and why.
        definition.headline = [owner = definition.headline](const ScanResult& result) {
            // Only a non-empty "updater" category counts as an update. With 2 updates and a failed
            // check the owner's headline is used; with no update and a failed check the message
            // below is.
            const bool updates =
                std::any_of(result.categories.begin(), result.categories.end(),
                            [](const CleanCategory& c) { return c.id == "updater" && c.itemCount() > 0; });
            if (!updates && !UpdaterScanner::failedChecks(result.categories).empty())
                return tr("The update check could not run.");
            // Without an owner headline the result is an empty string.
            return owner ? owner(result) : std::string();
        };
        // Joins the reasons of the failed checks with spaces; with no failed check the text is
        // empty.
        definition.subheadline = [](const ScanResult& result) {
            std::string text;
            for (const auto& item : UpdaterScanner::failedChecks(result.categories)) {
                // Checks without a detail are skipped, and so is a detail already contained in the
                // text. Two checks that failed with "No connection." show it once. The test is for
                // a substring, so a shorter reason found within an earlier one is dropped too.
                if (!item.detail || text.find(*item.detail) != std::string::npos) continue;
                if (!text.empty()) text += " ";
                text += *item.detail;
            }
            return text;
        };
    }
    // Replaces the owner's headline outright, with no fallback, because malwareHeadline has a text
    // for each outcome, including a scan that found nothing.
    if (tool == ToolKind::malwareFinder) {
        definition.headline = malwareHeadline;
        definition.subheadline = [](const ScanResult&) { return tr("Review what was found before you remove it."); };
    }
    return definition;
}

}  // namespace sorvanto::ToolDefinitions
