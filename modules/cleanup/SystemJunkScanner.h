#pragma once
// The System Junk scanner: a fixed table of source rows run six at a time, the user-cache
// groups folded into one, empty groups dropped, at most one "System Junk" category.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ModuleScanner.h"
#include "model/records/InstalledApp.h"
#include "modules/cleanup/AppStoreDownloadCache.h"
#include "modules/cleanup/BrokenDesktopStartup.h"
#include "modules/cleanup/BrokenStartupItems.h"
#include "modules/cleanup/XcodeJunkScanner.h"
#include "platform/UserDefaults.h"
#include "privileged/SystemHelper.h"

namespace sorvanto {

class SystemJunkScanner : public ModuleScanner {
public:
    std::set<std::string> disabledTasks;
    BrokenStartupItems::Runtime startupRuntime;
    // The desktop session's autostart entries and user units (live by default).
    BrokenDesktopStartup::Runtime desktopStartupRuntime = BrokenDesktopStartup::Runtime::live();
    SystemHelper::Client helper;
    // The installed applications of a home (live: the shared inventory, 30 s old at most).
    std::function<std::vector<InstalledApp>(const std::string& home)> apps;
    // Whether the process has Full Disk Access (live: the prompt-free probe).
    std::function<bool()> fullDiskAccess;
    // The App Store download-cache row's and the Xcode row's system access (live by default).
    AppStoreDownloadCache::Runtime appStoreRuntime;
    XcodeJunkScanner::Runtime xcodeRuntime;
    // The language row's inputs: the user's preferred languages and the defaults store (live:
    // the platform's languages and the standard store).
    std::function<std::vector<std::string>()> preferredLanguages;
    platform::UserDefaults* defaults = nullptr;
    // The universal-binaries row's native processor type, read each time the row runs.
    std::function<std::int32_t()> nativeCPUType;

    SystemJunkScanner();

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    struct Row {
        std::string task;
        std::string location;
        std::function<std::vector<CleanGroup>(const ScanContext&)> run;
    };
    // The rows this build carries, in table order, for one scan.
    std::vector<Row> rows(const std::vector<InstalledApp>& apps, bool containerAccess,
                          const std::optional<SystemHelper::Client>& taskHelper) const;

    // Whether a row of this task can find anything in the home: the developer tools' junk and
    // the device backups live only in a Mac-shaped home's Library, and a task whose folders a home
    // cannot have is not run (nor shown as a place being scanned) there.
    bool taskApplies(const std::string& task, const ScanContext& context) const;

    static const std::set<std::string>& userCacheGroupIDs();
    // The helper policy's protected cache names (SystemHelperPolicy::protectedCacheNames).
    static const std::set<std::string>& excludedCacheNames();
    static std::vector<CleanGroup> mergingCacheGroups(std::vector<CleanGroup> groups);

    // Row bodies.
    static CleanGroup userCaches(const ScanContext& context, const std::vector<InstalledApp>& apps);
    // `isWritable` empty: the live write-access test.
    static CleanGroup systemCaches(const ScanContext& context, const std::optional<SystemHelper::Client>& helper,
                                   const SystemHelperPolicy::Roots& roots);
    static CleanGroup deletedUsers(const ScanContext& context, const std::string& root);
};

}  // namespace sorvanto
