#include "modules/cleanup/SystemJunkScanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "cleaning/CleaningAppsGate.h"
#include "model/AppLookup.h"
#include "model/FileWalker.h"
#include "model/ParallelWork.h"
#include "model/SafetyGuard.h"
#include "modules/applications/SharedAppInventory.h"
#include "modules/cleanup/ApplicationCacheScanner.h"
#include "modules/cleanup/BrokenPreferencesScanner.h"
#include "modules/cleanup/CacheFolderRules.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/DesktopCacheScanner.h"
#include "modules/cleanup/IOSBackupsScanner.h"
#include "modules/cleanup/LanguageFiles.h"
#include "modules/cleanup/LogFilesScanner.h"
#include "modules/cleanup/SpecialCacheScanner.h"
#include "modules/cleanup/UniversalBinaries.h"
#include "permissions/PromptFreeAccess.h"
#include "permissions/ProtectedLocations.h"
#include "platform/BaseFolders.h"
#include "platform/FileFlags.h"
#include "platform/Localization.h"
#include "platform/PackageDatabase.h"
#include "platform/SystemJournal.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

constexpr std::int64_t kSystemCacheThreshold = 16384;

std::string systemPath(std::string_view path) { return platform::SystemPaths::current().resolve(path); }

CleanGroup makeGroup(const char* id, const char* title, const char* symbol) {
    CleanGroup group;
    group.id = id;
    group.title = tr(title);
    group.icon = ItemIcons::Symbol{symbol};
    return group;
}

}  // namespace

SystemJunkScanner::SystemJunkScanner()
    : helper(SystemHelper::Client::live()),
      apps([](const std::string& home) { return SharedAppInventory::shared().apps(home, std::chrono::seconds(30)); }),
      fullDiskAccess([] { return PromptFreeAccess::hasFullDiskAccess(); }) {}

const std::set<std::string>& SystemJunkScanner::userCacheGroupIDs() {
    static const std::set<std::string> ids = {
        "userCaches", "darwinUserCaches", "sandboxCaches", "electronCaches", "spotifyCaches", "dropboxCaches",
        "appStoreCaches", "appStoreDownloadCaches", "gradleCaches", "telegramCaches",
        // the desktop's cache home, thumbnails, Flatpak and Electron caches
        "desktopCaches", "thumbnailCaches", "flatpakCaches", "desktopElectronCaches"};
    return ids;
}

const std::set<std::string>& SystemJunkScanner::excludedCacheNames() {
    return SystemHelperPolicy::protectedCacheNames();
}

std::vector<CleanGroup> SystemJunkScanner::mergingCacheGroups(std::vector<CleanGroup> groups) {
    const auto& ids = userCacheGroupIDs();
    const auto first = std::find_if(groups.begin(), groups.end(), [&](const CleanGroup& g) { return ids.count(g.id); });
    if (first == groups.end()) return groups;
    std::vector<CleanItem> items;
    for (const auto& group : groups) {
        if (ids.count(group.id)) items.insert(items.end(), group.items.begin(), group.items.end());
    }
    CleanGroup folded = makeGroup("userCaches", "User Cache Files", "internaldrive");
    folded.items = sortedBySize(std::move(items));
    std::vector<CleanGroup> result;
    bool placed = false;
    for (auto& group : groups) {
        if (!ids.count(group.id)) {
            result.push_back(std::move(group));
        } else if (!placed) {
            result.push_back(folded);
            placed = true;
        }
    }
    return result;
}

std::vector<SystemJunkScanner::Row> SystemJunkScanner::rows(
    const std::vector<InstalledApp>& apps, bool containerAccess,
    const std::optional<SystemHelper::Client>& taskHelper) const {
    const SystemHelperPolicy::Roots roots =
        taskHelper ? taskHelper->roots : SystemHelperPolicy::Roots::under(platform::SystemPaths::current());
    std::vector<Row> table;
    // Rows whose sources this build does not scan yet are not in the table.
    auto one = [](CleanGroup group) { return std::vector<CleanGroup>{std::move(group)}; };
    table.push_back({"userCaches", "~/Library/Caches",
                     [apps, one](const ScanContext& context) { return one(userCaches(context, apps)); }});
    table.push_back({"userCaches", "Darwin User Caches", [apps, one](const ScanContext& context) {
                         return one(ApplicationCacheScanner::darwinUserCaches(context, apps, std::nullopt));
                     }});
    table.push_back({"userCaches", "~/Library/Containers", [apps, one, containerAccess](const ScanContext& context) {
                         if (!containerAccess) return std::vector<CleanGroup>{};
                         return one(ApplicationCacheScanner::sandboxCaches(context, apps));
                     }});
    table.push_back(
        {"userCaches", "~/Library/Application Support", [apps, one, containerAccess](const ScanContext& context) {
             return one(ApplicationCacheScanner::electronCaches(context, apps, containerAccess));
         }});
    table.push_back({"userCaches", "~/Library/Caches/com.spotify.client", [apps, one](const ScanContext& context) {
                         return one(SpecialCacheScanner::spotifyCaches(context, apps));
                     }});
    table.push_back(
        {"userCaches", "~/Library/Caches/com.getdropbox.dropbox", [apps, one](const ScanContext& context) {
             return one(SpecialCacheScanner::group(
                 SpecialCacheScanner::Policy::dropbox, context, apps,
                 {{context.home + "/Library/Caches/com.getdropbox.dropbox", SpecialCacheScanner::browserLeaves()}}));
         }});
    table.push_back(
        {"userCaches", "~/Library/Caches/com.apple.appstore", [apps, one, containerAccess](const ScanContext& context) {
             if (!containerAccess) return std::vector<CleanGroup>{};
             return one(SpecialCacheScanner::appStoreCaches(context, apps));
         }});
    const auto appStore = appStoreRuntime;
    table.push_back({"userCaches", "App Store Download Caches", [apps, one, appStore](const ScanContext& context) {
                         return one(AppStoreDownloadCache::scan(context, apps, appStore));
                     }});
    table.push_back(
        {"userCaches", "~/.cache", [one](const ScanContext& context) {
             return one(DesktopCacheScanner::cacheHomeFolders(context, DesktopCacheScanner::userFolders(context.home)));
         }});
    table.push_back(
        {"userCaches", "~/.cache/thumbnails", [one](const ScanContext& context) {
             return one(DesktopCacheScanner::staleThumbnails(context, DesktopCacheScanner::userFolders(context.home)));
         }});
    table.push_back({"userCaches", "~/.var/app",
                     [one](const ScanContext& context) { return one(DesktopCacheScanner::flatpakCaches(context)); }});
    table.push_back(
        {"userCaches", "~/.config", [one](const ScanContext& context) {
             return one(DesktopCacheScanner::electronCaches(context, DesktopCacheScanner::userFolders(context.home)));
         }});
    table.push_back({"userCaches", "~/.gradle/caches",
                     [one](const ScanContext& context) { return one(SpecialCacheScanner::gradleCaches(context)); }});
    const auto access = fullDiskAccess;
    table.push_back({"userCaches", "~/Library/Group Containers", [one, access](const ScanContext& context) {
                         const std::optional<bool> answer = access ? std::optional<bool>(access()) : std::nullopt;
                         return one(SpecialCacheScanner::telegramMedia(context, answer));
                     }});
    table.push_back({"systemCaches", "/Library/Caches", [taskHelper, roots](const ScanContext& context) {
                         CleanGroup group = systemCaches(context, taskHelper, roots);
                         // This platform's package manager keeps its downloads in /var/cache; the
                         // rest of /var/cache belongs to the services that made it and stays.
                         const bool isSystemRoot = platform::SystemPaths::current().root == "/";
                         if (auto packages = DesktopCacheScanner::packageCache(
                                 context, systemPath(platform::PackageDatabase::downloadCacheFolder()), isSystemRoot)) {
                             group.items.push_back(std::move(*packages));
                             group.items = sortedBySize(std::move(group.items));
                         }
                         return std::vector<CleanGroup>{std::move(group)};
                     }});
    const auto fda = fullDiskAccess;
    table.push_back({"userLogs", "~/Library/Logs", [apps, fda](const ScanContext& context) {
                         const auto now = std::chrono::system_clock::now();
                         auto items =
                             LogFilesScanner::topLevelItems(context.home + "/Library/Logs", context, now,
                                                            LogFilesScanner::ownLogFolders(), false, {}, std::nullopt);
                         auto desktop = LogFilesScanner::desktopLogItems(
                             context, DesktopCacheScanner::userFolders(context.home), now);
                         items.insert(items.end(), desktop.begin(), desktop.end());
                         const bool access = !CleanupSupport::isOwnHome(context.home) || (fda && fda());
                         if (access) {
                             auto sandbox = LogFilesScanner::sandboxLogItems(context, apps, now);
                             items.insert(items.end(), sandbox.begin(), sandbox.end());
                         }
                         CleanGroup group = makeGroup("userLogs", "User Log Files", "doc.text");
                         group.items = sortedBySize(std::move(items));
                         return std::vector<CleanGroup>{group};
                     }});
    // The log folders are the policy's roots, the very folders the helper evaluates against.
    table.push_back({"systemLogs", "/Library/Logs", [taskHelper, roots](const ScanContext& context) {
                         CleanGroup group = LogFilesScanner::systemLogs(context, roots.libraryLogs, roots.varLog,
                                                                        std::chrono::system_clock::now(),
                                                                        taskHelper.has_value(), roots);
                         // This platform keeps its system logs in its own log folder (on a Mac-shaped
                         // tree the same folder as the one above, through its link).
                         const std::string varLog = systemPath(platform::SystemJournal::logFolder());
                         if (SafetyGuard::resolveFully(varLog) != SafetyGuard::resolveFully(roots.varLog)) {
                             auto rotated = LogFilesScanner::rotatedSystemLogItems(context, varLog);
                             group.items.insert(group.items.end(), rotated.begin(), rotated.end());
                             const bool isSystemRoot = platform::SystemPaths::current().root == "/";
                             if (auto journal = LogFilesScanner::journalItem(
                                     context, varLog + "/journal", std::chrono::system_clock::now(), isSystemRoot)) {
                                 group.items.push_back(std::move(*journal));
                             }
                             group.items = sortedBySize(std::move(group.items));
                         }
                         return std::vector<CleanGroup>{std::move(group)};
                     }});
    const auto languages = preferredLanguages;
    platform::UserDefaults* store = defaults;
    table.push_back(
        {"applicationLanguages", "/Applications", [apps, one, languages, store](const ScanContext& context) {
             return one(LanguageFiles::group(
                 context, apps, languages ? languages() : LanguageFiles::systemPreferredLanguages(),
                 store ? *store : platform::UserDefaults::standard(), std::chrono::system_clock::now()));
         }});
    table.push_back({"brokenPreferences", "~/Library/Preferences", [](const ScanContext& context) {
                         return std::vector<CleanGroup>{BrokenPreferencesScanner::group(
                             context, std::chrono::system_clock::now(), std::chrono::seconds(1))};
                     }});
    const auto startup = startupRuntime;
    const auto desktopStartup = desktopStartupRuntime;
    table.push_back(
        {"brokenStartupItems", "~/Library/LaunchAgents", [apps, startup, desktopStartup](const ScanContext& context) {
             const auto folders = DesktopCacheScanner::userFolders(context.home);
             CleanGroup login = makeGroup("brokenLoginItems", "Broken Login Items", "power");
             login.subtitle = tr("Login items that open apps no longer on your computer.");
             login.items = BrokenStartupItems::loginItems(context, apps, startup);
             auto autostart = BrokenDesktopStartup::autostartEntries(context, folders, desktopStartup);
             login.items.insert(login.items.end(), autostart.begin(), autostart.end());
             const auto sources = BrokenStartupItems::sources(context.home);
             CleanGroup agents = makeGroup("brokenLaunchAgents", "Broken Background Services", "gearshape.2");
             agents.subtitle = tr("Background jobs whose program is no longer on your computer.");
             auto jobs = BrokenStartupItems::launchAgents(context, apps, sources, startup);
             auto units = BrokenDesktopStartup::userUnits(context, folders, desktopStartup);
             jobs.insert(jobs.end(), units.begin(), units.end());
             agents.items = sortedBySize(std::move(jobs));
             return std::vector<CleanGroup>{std::move(login), std::move(agents)};
         }});
    table.push_back({"deletedUsers", "/Users/Deleted Users", [](const ScanContext& context) {
                         return std::vector<CleanGroup>{deletedUsers(context, systemPath("/Users/Deleted Users"))};
                     }});
    table.push_back({"backups", "~/Library/Application Support/MobileSync/Backup", [](const ScanContext& context) {
                         return IOSBackupsScanner::groups(context, std::nullopt, std::chrono::system_clock::now());
                     }});
    const auto xcode = xcodeRuntime;
    table.push_back({"xcodeJunk", "~/Library/Developer", [one, xcode](const ScanContext& context) {
                         return one(XcodeJunkScanner::group(context, xcode));
                     }});
    const auto native = nativeCPUType;
    table.push_back({"universalBinaries", "/Applications", [apps, one, native](const ScanContext& context) {
                         return one(UniversalBinaries::group(context, apps,
                                                             native ? native() : UniversalBinaries::nativeCPUType()));
                     }});
    return table;
}

bool SystemJunkScanner::taskApplies(const std::string& task, const ScanContext& context) const {
    if (task == "xcodeJunk") {
        if (FileWalker::isDirectory(context.home + "/Library/Developer")) return true;
        // The compiler's module cache in the Darwin cache folder, where the platform has one.
        return xcodeRuntime.darwinCacheRoot && xcodeRuntime.darwinCacheRoot(context.home).has_value();
    }
    if (task == "backups") return FileWalker::isDirectory(context.home + "/Library/Application Support/MobileSync");
    return true;
}

std::vector<CleanCategory> SystemJunkScanner::scan(const ScanContext& context, const ProgressCallback& progress) const {
    const auto installed = apps ? apps(context.home) : std::vector<InstalledApp>{};
    const bool containerAccess = CleanupSupport::isOwnHome(context.home) ? (fullDiskAccess && fullDiskAccess()) : true;
    std::optional<SystemHelper::Client> taskHelper;
    if (helper.isEnabled && helper.isEnabled() && helper.isReachable && helper.isReachable()) taskHelper = helper;

    std::vector<Row> kept;
    for (auto& row : rows(installed, containerAccess, taskHelper)) {
        if (!disabledTasks.count(row.task) && taskApplies(row.task, context)) kept.push_back(std::move(row));
    }
    if (kept.empty()) return {};
    // A leading "~" stands for the scanned home folder. The place first shown is the first one
    // that is there: a home of this platform has no Library folder to name.
    auto location = [&](const Row& row) {
        return row.location.rfind("~", 0) == 0 ? context.home + row.location.substr(1) : row.location;
    };
    std::optional<std::string> first;
    for (const auto& row : kept) {
        const std::string place = location(row);
        if (!place.empty() && place.front() == '/' && FileWalker::isDirectory(place)) {
            first = place;
            break;
        }
    }
    if (progress) progress(ProgressUpdate{0.0, first});
    const double total = static_cast<double>(kept.size());
    auto results = ParallelWork::map(
        kept, 6,
        [&](std::size_t done, const std::vector<CleanGroup>&) {
            if (progress) progress(ProgressUpdate{static_cast<double>(done) / total, std::nullopt});
        },
        [&](const Row& row) { return row.run(context); });
    std::vector<CleanGroup> groups;
    for (auto& list : results) groups.insert(groups.end(), list.begin(), list.end());
    groups = mergingCacheGroups(std::move(groups));
    std::vector<CleanGroup> nonEmpty;
    for (auto& group : groups) {
        if (!group.items.empty()) nonEmpty.push_back(std::move(group));
    }
    if (nonEmpty.empty()) return {};
    CleanCategory category;
    category.id = "systemJunk";
    category.title = tr("System Junk");
    category.summary = tr("Temporary files, caches and logs that pile up as you use your computer.");
    category.symbol = "xmark.bin.fill";
    category.groups = std::move(nonEmpty);
    category.note =
        tr("Caches and logs are recreated by apps when needed. Items that may hold personal data are not "
           "selected by default.");
    return {category};
}

CleanGroup SystemJunkScanner::userCaches(const ScanContext& context, const std::vector<InstalledApp>& apps) {
    CleanGroup group = makeGroup("userCaches", "User Cache Files", "internaldrive");
    const std::string root = context.home + "/Library/Caches";
    std::vector<CleanItem> items;
    for (const auto& path : FileWalker::children(root)) {
        if (concurrency::isCancelled()) break;
        const std::string name = CleanupSupport::lastComponent(path);
        if (excludedCacheNames().count(name)) continue;
        if (SpecialCacheScanner::isDelegatedCacheName(name)) continue;
        if (SafetyGuard::resolveFully(path) != SafetyGuard::normalize(path)) continue;
        try {
            SafetyGuard::check(path, root, context.ignoreList, context.home);
        } catch (const SafetyGuard::Violation&) {
            continue;
        }
        const std::int64_t size = FileWalker::allocatedSize(path);
        if (size <= 0) continue;
        const auto app = AppLookup::app(name);
        std::set<std::string> holders{name};
        for (const auto& installed : apps) {
            if (installed.bundleID == name || installed.relatedBundleIDs.count(name)) {
                holders.insert(installed.bundleID);
                holders.insert(installed.relatedBundleIDs.begin(), installed.relatedBundleIDs.end());
            }
        }
        for (const auto& browser : CleaningAppsGate::browsers(path)) holders.insert(browser);
        const bool holderRuns = std::any_of(holders.begin(), holders.end(),
                                            [&](const std::string& id) { return context.runningBundleIDs.count(id); });
        CleanItem item;
        item.id = path;
        item.name = app ? app->name : name;
        item.detail = holderRuns ? tr("App is running") : CleanupSupport::displayPath(path, context.home);
        item.paths = {path};
        item.size = size;
        item.date = FileWalker::modificationDate(path);
        item.icon = ItemIcons::File{app ? app->path : path};
        item.action = ItemActions::Remove{DeletionMode::delete_};
        item.selectedByDefault = true;
        item.allowedRoot = root;
        item.tags = {"cache", "cache-policy:user"};
        item.runningApplicationBundleIDs = std::move(holders);
        item.selectionReason =
            holderRuns ? tr("Not selected because the app is running. Quit it before cleaning its caches.")
                       : tr("Selected because these cache files can be recreated and the app is not running.");
        items.push_back(std::move(item));
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

CleanGroup SystemJunkScanner::systemCaches(const ScanContext& context,
                                           const std::optional<SystemHelper::Client>& helper,
                                           const SystemHelperPolicy::Roots& roots) {
    CleanGroup group = makeGroup("systemCaches", "System Cache Files", "internaldrive.fill");
    const auto access = CleanupSupport::WriteAccess::current();
    const std::string helperReason = tr(
        "Selected because the system rebuilds these system caches. Sorvanto's helper empties them without asking for "
        "your password.");
    auto baseItem = [&](const std::string& path, const std::string& name, std::int64_t size) {
        CleanItem item;
        item.id = path;
        item.name = name;
        item.detail = path;
        item.paths = {path};
        item.size = size;
        item.date = FileWalker::modificationDate(path);
        item.icon = ItemIcons::File{path};
        item.action = ItemActions::Remove{DeletionMode::delete_};
        item.tags = {"cache", "cache-policy:system"};
        return item;
    };
    auto accepted = [&](const std::string& path) {
        return std::holds_alternative<SystemHelperPolicy::Target>(
            SystemHelperPolicy::evaluate(path, SystemHelperPolicy::Operation::measurement, roots));
    };
    auto measured = [&](const std::string& path) -> std::optional<std::int64_t> {
        try {
            return helper->measure(path).bytes;
        } catch (const concurrency::CancellationError&) {
            throw;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::vector<CleanItem> items;
    for (const auto& path : FileWalker::children(roots.libraryCaches)) {
        if (concurrency::isCancelled()) break;
        const std::string name = CleanupSupport::lastComponent(path);
        if (excludedCacheNames().count(name) || SpecialCacheScanner::isDelegatedCacheName(name)) continue;
        if (context.ignoreList.contains(path)) continue;
        if (CleanupSupport::linkStatus(path) && (CleanupSupport::flags(path) & FileFlags::kSystemRestricted)) continue;
        const bool writable = access.isWritable(path);
        const auto app = AppLookup::app(name);
        const std::string display = app ? app->name : name;
        if (!writable && helper) {
            if (!accepted(path)) continue;
            const auto bytes = measured(path);
            if (!bytes || *bytes <= kSystemCacheThreshold) continue;
            CleanItem item = baseItem(path, display, *bytes);
            item.selectedByDefault = true;
            item.allowedRoot = roots.libraryCaches;
            item.tags.insert("system-helper");
            item.runningApplicationBundleIDs = {name};
            item.selectionReason = helperReason;
            items.push_back(std::move(item));
            continue;
        }
        if (concurrency::isCancelled()) continue;
        if (ProtectedLocations::blocksListing(path)) continue;
        const std::int64_t size = FileWalker::allocatedSize(path);
        if (size <= kSystemCacheThreshold) continue;
        CleanItem item = baseItem(path, display, size);
        item.selectedByDefault = writable;
        item.requiresAdmin = !writable;
        item.allowedRoot = roots.libraryCaches;
        item.runningApplicationBundleIDs = {name};
        items.push_back(std::move(item));
    }
    if (helper && !concurrency::isCancelled() && !context.ignoreList.contains(roots.coreSymbolication) &&
        accepted(roots.coreSymbolication)) {
        const auto bytes = measured(roots.coreSymbolication);
        if (bytes && *bytes > kSystemCacheThreshold) {
            CleanItem item = baseItem(roots.coreSymbolication, "CoreSymbolication", *bytes);
            item.selectedByDefault = true;
            const auto slash = roots.coreSymbolication.rfind('/');
            item.allowedRoot = slash == 0 ? std::string("/") : roots.coreSymbolication.substr(0, slash);
            item.tags.insert("system-helper");
            item.runningApplicationBundleIDs = {CleanupSupport::lastComponent(roots.coreSymbolication)};
            item.selectionReason = helperReason;
            items.push_back(std::move(item));
        }
    }
    group.items = sortedBySize(std::move(items));
    return group;
}

CleanGroup SystemJunkScanner::deletedUsers(const ScanContext& context, const std::string& root) {
    CleanGroup group = makeGroup("deletedUsers", "Deleted Users", "person.crop.circle.badge.xmark");
    for (const auto& path : FileWalker::children(root)) {
        const std::string name = CleanupSupport::lastComponent(path);
        if (name.empty() || name[0] == '.') continue;
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || CleanupSupport::lowercased(name.substr(dot + 1)) != "dmg") continue;
        const auto status = CleanupSupport::linkStatus(path);
        if (!status || !S_ISREG(status->st_mode)) continue;
        if (context.ignoreList.contains(path)) continue;
        CleanItem item;
        item.id = path;
        item.name = name;
        item.detail = path;
        item.paths = {path};
        item.size = FileWalker::allocatedSize(path);
        item.date = FileWalker::modificationDate(path);
        item.icon = ItemIcons::File{path};
        item.action = ItemActions::Remove{DeletionMode::delete_};
        item.selectedByDefault = false;
        item.requiresAdmin = true;
        item.allowedRoot = root;
        item.tags = {"deletedUser"};
        item.selectionReason =
            tr("Not selected: this disk image holds a deleted account's files. Only an administrator can remove it.");
        group.items.push_back(std::move(item));
    }
    return group;
}

}  // namespace sorvanto
