/*
 * Turns the installed applications into one category of uninstall and reset items. The scan
 * gathers applications, support entries, package receipts, startup records and extensions through
 * the replaceable runtime functions, then lets the ownership discovery tie resources to each
 * application path. The paths found are measured together first, and that size map is then shared
 * by the parallel building of items, so an item needs to walk the disk only for what the map
 * lacks. The same support filter runs before measuring and while building, which keeps the two
 * steps in agreement. Desktop applications are added afterwards, and tags set on the items decide
 * the group each one is listed in.
 */
#include "modules/applications/module/UninstallerScanner.h"

#include <time.h>

#include <algorithm>
#include <chrono>

#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/ParallelWork.h"
#include "model/ProgressTracker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppOwnershipIndex.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/AppUninstallDiscovery.h"
#include "modules/applications/DesktopAppActions.h"
#include "modules/applications/DesktopAppFiles.h"
#include "modules/applications/SharedAppInventory.h"
#include "modules/applications/updates/AppUpdateCompatibility.h"
#include "permissions/Permissions.h"
#include "permissions/ProtectedLocations.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/concurrency/TaskGroup.h"
#include "platform/ProcessFiles.h"

namespace sorvanto {

namespace {

// The width handed both to the size measurement and to the parallel building of items.
constexpr int kWidth = 8;

// The parent folder, used as the allowed root of a bundle: "/Applications/Tool.app" gives
// "/Applications", "/Tool.app" gives "/", and a bare "Tool.app" gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The guard reports a refusal by throwing. Here any standard exception from it counts as a
// refusal, so a path that cannot be checked is treated like a forbidden one and a single bad path
// does not end the scan.
bool passesGuard(const std::string& path, const std::optional<std::string>& allowedRoot, const ScanContext& context) {
    try {
        SafetyGuard::check(path, allowedRoot, context.ignoreList, context.home);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Fills the count into a text that is already translated. Only the first placeholder is replaced,
// and a text without one comes back unchanged; the 4 below is the length of "%lld".
std::string counted(const std::string& text, std::size_t count) {
    std::string result = text;
    const auto at = result.find("%lld");
    if (at != std::string::npos) result.replace(at, 4, std::to_string(count));
    return result;
}

bool hasTag(const CleanItem& item, const char* tag) { return item.tags.count(tag) > 0; }

// The note for records that could not be read, naming each package whose record failed (the
// files such a record lists are kept, as shared files are).
std::string unreadReceiptsNote(const std::vector<std::string>& issues) {
    // Package names are collected apart from the general failures so that they can share one
    // sentence: "a" and "b" become "The package records of a, b could not be read." The caller
    // uses this note only when there is at least one issue.
    std::vector<std::string> named;
    std::string lead;
    // The general issues are recognized by their translated text, so they must have been worded
    // with the same keys and in the same language as here. Anything else is taken for a package
    // name.
    for (const auto& issue : issues) {
        // The list itself, or an identifier that is none: said as they are.
        if (issue == tr("Package records could not be read") ||
            issue == tr("A package record's identifier was invalid")) {
            lead = issue + ".";
        } else {
            named.push_back(issue);
        }
    }
    std::string text = lead;
    if (!named.empty()) {
        std::string list;
        for (const auto& name : named) list += (list.empty() ? "" : ", ") + name;
        text += (text.empty() ? "" : " ") + (named.size() == 1
                                                 ? tr("The package record of ") + list + tr(" could not be read.")
                                                 : tr("The package records of ") + list + tr(" could not be read."));
    }
    return text + tr(" The files they list are kept. Scan again to retry.");
}

}  // namespace

// The functions read the system when a scan calls them, while the helper root and the own bundle
// identifier are fixed at the moment the runtime is built.
UninstallerScanner::Runtime UninstallerScanner::Runtime::live() {
    Runtime runtime;
    runtime.installedApps = [](const std::string& home) {
        // An inventory up to 30 seconds old is accepted, so scans that follow each other closely
        // can share one reading.
        return SharedAppInventory::shared().apps(home, std::chrono::seconds(30));
    };
    // The checked variant throws when a folder cannot be read. The scan does not catch that, so it
    // fails instead of listing applications with support files silently left out.
    runtime.supportEntries = [](const std::string& home) { return AppInventory::checkedSupportEntries(home, true); };
    runtime.receipts = [] { return PackageReceipts::capture(); };
    runtime.startup = [] { return AppActions::optionalStartupSnapshot(); };
    runtime.extensions = [] { return AppExtensionInventory::capture(); };
    runtime.fullDiskAccess = [] { return Permissions::hasFullDiskAccess(); };
    runtime.privilegedHelperRoot = AppUninstallDiscovery::systemPrivilegedHelperRoot();
    runtime.ownBundleID = Permissions::kFallbackBundleIdentifier;
    runtime.desktopLocations = [](const std::string& home) {
        return platform::DesktopApplications::Locations::forHome(home);
    };
    runtime.desktopApps = [](const platform::DesktopApplications::Locations& locations) {
        return platform::DesktopApplications::installed(locations);
    };
    runtime.packageServiceAvailable = [] {
        const auto service = DesktopAppActions::Runtime::live({}).packageKit();
        // The function may be unset, so it is tested before the call; an unset one means the
        // service is not available.
        return service.available && service.available();
    };
    return runtime;
}

Date UninstallerScanner::sixMonthsBefore(Date now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    struct tm local {};
    ::localtime_r(&seconds, &local);
    // Months count from 0, so March is 2: 2 - 6 = -4, which wraps to 8 (September) of the year
    // before. August is 7 and gives 1, February of the same year.
    int month = local.tm_mon - 6;
    int year = local.tm_year;
    if (month < 0) {
        month += 12;
        year -= 1;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The leap year rule needs the full year, while tm_year counts from 1900.
    const int fullYear = year + 1900;
    const bool leap = (fullYear % 4 == 0 && fullYear % 100 != 0) || fullYear % 400 == 0;
    // The day is limited to the length of the target month. From 31 August 2024 the result is 29
    // February 2024; without the limit mktime would carry the surplus days over and give 2 March.
    const int days = month == 1 && leap ? 29 : kDays[month];
    struct tm earlier = local;
    earlier.tm_year = year;
    earlier.tm_mon = month;
    earlier.tm_mday = std::min(local.tm_mday, days);
    // Lets mktime work out whether daylight saving time applies on the earlier date. Keeping the
    // flag of `now` could shift the result by an hour when the clocks changed in between.
    earlier.tm_isdst = -1;
    // A time_t holds whole seconds, so the remainder is kept here and added back to the result.
    const auto fraction = now - std::chrono::system_clock::from_time_t(seconds);
    return std::chrono::system_clock::from_time_t(::mktime(&earlier)) + fraction;
}

// Keeps the order of the resources it is given. The bundle is skipped because item() builds or
// completes its entry separately and puts it first; each other path is checked against its own
// allowed root, not against a common one.
std::vector<AppResource> UninstallerScanner::supportResources(const InstalledApp& app, const ScanContext& context,
                                                              const std::vector<AppResource>& resources) {
    std::vector<AppResource> kept;
    for (const auto& resource : resources) {
        if (resource.path == app.path) continue;
        if (passesGuard(resource.path, resource.allowedRoot, context)) kept.push_back(resource);
    }
    return kept;
}

// An absent `resources` and an empty one differ: absent makes the ownership rules run here, empty
// means that discovery found nothing for this application. The result depends on `now` only
// through the "unused" tag.
CleanItem UninstallerScanner::item(const InstalledApp& app, const ScanContext& context,
                                   const std::optional<std::vector<AppInventory::SupportEntry>>& supportEntries,
                                   const std::optional<std::vector<AppResource>>& resources,
                                   const std::vector<AppExtensionRecord>& extensions,
                                   const std::map<std::string, std::int64_t>& sizes, Date now) {
    std::vector<AppResource> all;
    if (resources) {
        all = *resources;
    } else {
        const auto entries = supportEntries ? *supportEntries : AppInventory::supportEntries(context.home, false);
        // The index knows this application alone, so claims by other applications on the same
        // files play no part in this result.
        all = AppOwnershipIndex{{app}}.resources(app, entries);
    }

    std::vector<AppResource> support = supportResources(app, context, all);
    for (auto& resource : support) {
        // Sizes measured beforehand come first. After a cancellation, or where listing the folder
        // is blocked, the size is set to 0 without walking the tree; the resource itself stays in
        // the list.
        if (const auto known = sizes.find(resource.path); known != sizes.end()) {
            resource.size = known->second;
        } else if (concurrency::isCancelled() || ProtectedLocations::blocksListing(resource.path)) {
            resource.size = 0;
        } else {
            resource.size = FileWalker::allocatedSize(resource.path);
        }
    }

    std::int64_t bundleSize = 0;
    // A system application stays in place, so its bundle adds nothing to the space that could be
    // freed and is not measured.
    if (!app.isAppleSystemApp) {
        const auto known = sizes.find(app.path);
        bundleSize = known != sizes.end() ? known->second : FileWalker::allocatedSize(app.path);
    }

    AppResource bundle;
    const auto existing =
        std::find_if(all.begin(), all.end(), [&](const AppResource& r) { return r.path == app.path; });
    // A bundle entry from the discovery keeps its own evidence, owners and allowed root. Without
    // one, an entry is made here that names the application as its own owner and the folder around
    // it as the allowed root.
    if (resources && existing != all.end()) {
        bundle = *existing;
    } else {
        bundle.path = app.path;
        bundle.kind = AppFileKind::binaries;
        bundle.evidence = {AppOwnershipEvidence::applicationBundle};
        bundle.owners = {app.path};
        bundle.allowedRoot = folderOf(app.path);
        bundle.canonicalPath = SafetyGuard::normalize(app.path);
    }
    bundle.size = bundleSize;
    // The first reason that applies is the one shown. The link test comes last and compares the
    // fully resolved path with the canonical one: if /Applications/Tool.app leads to
    // /opt/Tool.app, the two differ and the bundle is kept.
    if (app.isAppleSystemApp) {
        bundle.protectionReason = tr("Part of the system — it can be reset, not removed");
    } else if (!passesGuard(app.path, bundle.allowedRoot, context)) {
        bundle.protectionReason = tr("Protected application — kept");
    } else if (SafetyGuard::resolveFully(app.path) != bundle.canonicalPath) {
        bundle.protectionReason = tr("Symbolic link — kept");
    }

    std::set<std::string> tags = {"uninstall"};
    // The store is tagged twice, for example as "App Store" and "store:App Store". The grouping in
    // scan() looks for the plain form, so dropping it would move store applications to the other
    // group.
    if (app.store) {
        tags.insert(*app.store);
        tags.insert("store:" + *app.store);
    }
    std::optional<std::string> vendor;
    if (app.isAppleSystemApp) {
        tags.insert("systemApp");
        vendor = "Apple";
    } else {
        // Signature, last use and architecture are looked at only for applications outside the
        // system, so a system application gets none of the three tags below.
        const CodeSignatureInfo signature =
            CodeSignature::info(app.path, true, CodeSignature::Validation::signatureOnly);
        // An application without a known last use is not called unused; only a recorded date
        // before the limit counts.
        if (app.lastUsed && *app.lastUsed < sixMonthsBefore(now)) tags.insert("unused");
        if (!signature.isSigned || !signature.isValid) tags.insert("suspicious");
        if (app.executableName &&
            AppUpdateCompatibility::isLegacy32BitAt(app.path + "/Contents/MacOS/" + *app.executableName))
            tags.insert("32bit");
        vendor = signature.vendor();
    }
    if (vendor) tags.insert("vendor:" + *vendor);

    std::vector<std::string> parts;
    if (!app.version.empty()) parts.push_back(app.version);
    if (vendor) parts.push_back(*vendor);
    if (!support.empty())
        parts.push_back(countedText(static_cast<long long>(support.size()), "1 support file", "%lld support files"));
    // These files are part of the support count as well, so "5 support files" followed by "2 to
    // review" means five files in all, not seven.
    const auto review = static_cast<std::size_t>(
        std::count_if(support.begin(), support.end(), [](const AppResource& r) { return r.needsReview(); }));
    if (review > 0) parts.push_back(counted(tr("%lld to review"), review));
    std::string detail;
    // Parts that are missing leave no separator behind: version, vendor and support count give
    // "4.2 · Example · 3 support files", and without a vendor "4.2 · 3 support files".
    for (const auto& part : parts) {
        if (!detail.empty()) detail += " \u00B7 ";
        detail += part;
    }

    CleanItem item;
    item.id = "app:" + app.path;
    item.name = app.name;
    item.detail = detail;
    item.date = app.lastUsed;
    item.icon = ItemIcons::File{app.path};
    item.action = ItemActions::Custom{"uninstall"};
    item.tags = std::move(tags);
    item.application = app;
    // The bundle goes in first and the support files follow. Its size and protection reason must
    // be set by now, because the entry is moved away here.
    item.resources.push_back(std::move(bundle));
    item.resources.insert(item.resources.end(), support.begin(), support.end());
    item.appExtensions = extensions;
    // Applied after the tags, resources and extensions are filled in, since the selection is made
    // on the item as it stands at this call.
    item = item.withDefaultSelection();

    // A system application is handed on to the reset rules with all three kinds of data preserved
    // as the starting choice. The tag is added afterwards because the returned item replaces the
    // one built above.
    if (app.isAppleSystemApp) {
        AppResetOptions keep;
        keep.preservePersonalData = true;
        keep.preserveSupportData = true;
        keep.preservePreferences = true;
        item = AppResetPolicy::item(item, keep, context.home, context.ignoreList);
        item.tags.insert("resetOnly");
    }
    return item;
}

std::vector<CleanCategory> UninstallerScanner::scan(const ScanContext& context,
                                                    const ProgressCallback& progress) const {
    // The callback may be empty, so reports go through this check. An absent fraction is passed on
    // for the steps whose length is not known in advance.
    const auto report = [&](std::optional<double> fraction, std::optional<std::string> detail) {
        if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
    };
    concurrency::checkCancellation();
    std::vector<InstalledApp> apps;
    for (auto& app : runtime_.installedApps(context.home)) {
        // Left out before the discovery runs, so these applications take no part in deciding which
        // resources belong to whom.
        if (app.bundleID == runtime_.ownBundleID || context.ignoreList.contains(app.path)) continue;
        apps.push_back(std::move(app));
    }
    const auto entries = runtime_.supportEntries(context.home);
    report(std::nullopt, tr("Reading package records and background services"));

    // The receipts are read beside the startup snapshot.
    concurrency::TaskGroup<PackageReceiptSnapshot> receiptTask;
    // The task reads the receipts while this thread takes the startup snapshot; its result is
    // collected only after that, further down.
    receiptTask.add([this] { return runtime_.receipts(); });
    std::optional<BackgroundItemInventory::Snapshot> startup;
    try {
        // Startup records are optional: a failure leaves the snapshot absent and the scan goes on.
        // Cancellation has to be caught first and passed on, or the general handler could take it
        // for a failed reading.
        startup = runtime_.startup();
    } catch (const concurrency::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        startup.reset();
    }
    const PackageReceiptSnapshot receipts = receiptTask.next().value();
    const AppExtensionInventory::Snapshot extensions = runtime_.extensions();

    // The result is looked up by application path below; an application without an entry is
    // treated as having no resources.
    auto found = AppUninstallDiscovery::resources(apps, entries, receipts, context.home, std::nullopt, std::nullopt,
                                                  runtime_.privilegedHelperRoot, startup, runtime_.fullDiskAccess());

    // Collects just the paths whose sizes item() will ask for: no bundle for a system application,
    // and only the support files that pass the filter. A path missed here would be measured one at
    // a time later on.
    std::vector<std::string> paths;
    for (const auto& app : apps) {
        if (!app.isAppleSystemApp) paths.push_back(app.path);
        const auto own = found.find(app.path);
        for (const auto& resource :
             supportResources(app, context, own != found.end() ? own->second : std::vector<AppResource>{}))
            paths.push_back(resource.path);
    }

    // Two phases share the progress: phase 0 is the measuring and phase 1 the building of items.
    ProgressTracker tracker(2);
    report(std::nullopt, tr("Measuring applications and support files"));
    const auto sizes = FileWalker::allocatedSizes(paths, kWidth, [&](std::int64_t done, std::int64_t total) {
        // The total is raised to at least 1, so an empty list does not divide by zero.
        report(tracker.update(0, static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1))),
               std::nullopt);
    });

    // Largest bundle first. A path missing from the map, such as that of a system application,
    // counts as 0 and sorts to the end; equal sizes keep the order of the inventory.
    std::stable_sort(apps.begin(), apps.end(), [&](const InstalledApp& a, const InstalledApp& b) {
        const auto sizeOf = [&](const InstalledApp& app) {
            const auto known = sizes.find(app.path);
            return known != sizes.end() ? known->second : std::int64_t(0);
        };
        return sizeOf(a) > sizeOf(b);
    });

    // Read once, so that every application is compared with the same six-month limit however long
    // the building takes.
    const Date now = std::chrono::system_clock::now();
    const double total = static_cast<double>(std::max<std::size_t>(apps.size(), 1));
    const auto items = ParallelWork::map(
        apps, kWidth,
        [&](std::size_t finished, const CleanItem& item) {
            report(tracker.update(1, static_cast<double>(finished) / total),
                   item.paths.empty() ? std::nullopt : std::optional<std::string>(item.paths.front()));
        },
        [&](const InstalledApp& app) {
            concurrency::checkCancellation();
            const auto own = found.find(app.path);
            // An empty list is passed when nothing was found. Passing no list instead would make
            // item() read support entries and run the ownership rules again, for this application
            // alone.
            return item(app, context, std::nullopt, own != found.end() ? own->second : std::vector<AppResource>{},
                        AppExtensionInventory::records(app, extensions), sizes, now);
        });

    std::vector<CleanItem> desktopItems;
    // Both functions are needed, since the locations from one are the input of the other; with
    // either unset, no desktop items are added.
    if (runtime_.desktopApps && runtime_.desktopLocations) {
        const auto locations = runtime_.desktopLocations(context.home);
        auto desktop = runtime_.desktopApps(locations);
        // Used to leave this program out of its own list. Both sides are resolved fully, so a
        // desktop entry that starts it through a symbolic link is recognized too.
        const std::string self = SafetyGuard::resolveFully(platform::ProcessFiles::ownExecutable().value_or(""));
        desktop.erase(std::remove_if(desktop.begin(), desktop.end(),
                                     [&](const platform::DesktopApplications::Application& app) {
                                         return context.ignoreList.contains(app.entryPath) ||
                                                (app.program && SafetyGuard::resolveFully(*app.program) == self);
                                     }),
                      desktop.end());
        // The package service is asked only when at least one desktop application came from a
        // package, and then once for the whole scan rather than for each item.
        const bool needsPackages =
            std::any_of(desktop.begin(), desktop.end(), [](const platform::DesktopApplications::Application& app) {
                return app.source == platform::DesktopApplications::Source::package;
            });
        const bool packageService =
            needsPackages && runtime_.packageServiceAvailable && runtime_.packageServiceAvailable();
        for (const auto& app : desktop) {
            concurrency::checkCancellation();
            // The complete remaining list goes along with each application, together with the
            // locations and the answer about the package service.
            desktopItems.push_back(DesktopAppFiles::uninstallItem(app, locations, desktop, context, packageService));
        }
    }
    std::vector<CleanItem> allItems = items;
    allItems.insert(allItems.end(), desktopItems.begin(), desktopItems.end());

    struct GroupSpec {
        const char* id;
        std::string title;
        std::optional<std::string> subtitle;
        const char* symbol;
        std::function<bool(const CleanItem&)> holds;
    };
    // The four tests exclude each other and cover every item, so each one lands in exactly one
    // group. "systemApp" decides first, then "unused", then "App Store": a store application not
    // opened for seven months is listed as unused, not under the store.
    const std::vector<GroupSpec> specs = {
        {"unusedApps", tr("Unused Applications"), tr("Not opened in the last 6 months"), "moon.zzz",
         [](const CleanItem& i) { return !hasTag(i, "systemApp") && hasTag(i, "unused"); }},
        {"storeApps", tr("App Store"), std::nullopt, "bag",
         [](const CleanItem& i) { return !hasTag(i, "systemApp") && !hasTag(i, "unused") && hasTag(i, "App Store"); }},
        {"otherApps", tr("Other Applications"), std::nullopt, "square.grid.2x2",
         [](const CleanItem& i) { return !hasTag(i, "systemApp") && !hasTag(i, "unused") && !hasTag(i, "App Store"); }},
        {"systemApps", tr("System Apps"), tr("Built into the system: reset their data, the apps stay"), "apple.logo",
         [](const CleanItem& i) { return hasTag(i, "systemApp"); }},
    };
    CleanCategory category;
    for (const auto& spec : specs) {
        std::vector<CleanItem> held;
        for (const auto& item : allItems) {
            if (spec.holds(item)) held.push_back(item);
        }
        // Groups without items are dropped, and when none is left the scan returns no category at
        // all.
        if (held.empty()) continue;
        category.groups.push_back(CleanGroup{spec.id, spec.title, spec.subtitle, ItemIcons::Symbol{spec.symbol},
                                             sortedBySize(std::move(held))});
    }
    if (category.groups.empty()) return {};
    category.id = "uninstaller";
    category.title = tr("App Uninstaller");
    category.summary = tr("Choose which apps and support files to remove.");
    category.symbol = "xmark";
    // Unreadable receipts replace the general note, because the files listed in them are kept and
    // the user should learn why.
    category.note = receipts.issues.empty()
                        ? tr("Shared files are kept. Running apps are quit only when you choose to. Verified login "
                             "helpers and background services stop before removal, and login entries are removed "
                             "with the app. Files matched only by name are listed for review and are not selected "
                             "with the app.")
                        : unreadReceiptsNote(receipts.issues);
    category.managerTitle = tr("Uninstaller");
    return {std::move(category)};
}

}  // namespace sorvanto
