#pragma once
// Finds newer versions of the installed applications of other makers. Each application is
// asked about in two places, in order: its own appcast feed (named in its bundle, or in its
// updater's preferences when that is an https address), at most six feeds at a time; then the
// cask catalogue, loaded alongside the feeds, for the applications whose feed did not answer. A
// newer release becomes an item only after its verification policy was captured and the
// installed copy passed the update gate (AppUpdateItems.h).
//
// The scan reads only: feeds, the first bytes of some downloads, and the catalogue (which keeps
// its own cache). It throws only the task's cancellation error; a failure for one application
// means no item for it and no message. A facility of this platform's applications (the package
// service, a Flatpak installation) whose check could not run at all is reported instead, as one
// item of the category "updateCheck" per facility saying why, so nothing reads "up to date" after
// a check that did not run.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/ModuleScanner.h"
#include "model/records/InstalledApp.h"
#include "modules/applications/updates/AppUpdateItems.h"
#include "modules/applications/updates/AppcastFeed.h"
#include "modules/applications/updates/CaskCatalogue.h"
#include "modules/applications/updates/DesktopUpdates.h"
#include "platform/Dates.h"

namespace sorvanto {

namespace AppUpdatePolicy {

// One install per bundle identifier (compared exactly): the newest version, then the newest
// build, then one directly in the system's Applications folder, then the shorter path, then the
// path that sorts first. The result is sorted by name as the file manager sorts names.
std::vector<InstalledApp> highestInstalls(const std::vector<InstalledApp>& installs);

}  // namespace AppUpdatePolicy

class UpdaterScanner : public ModuleScanner {
public:
    // The category of the facilities whose update check could not run, and the tag of the records
    // that say so (they install nothing and are never offered).
    static constexpr const char* kCheckCategoryID = "updateCheck";
    static constexpr const char* kCheckFailedTag = "updateCheckFailed";
    // The category that says which checks could not run and why: a note and one empty group per
    // facility, no item to select or run.
    static CleanCategory checkCategory(const std::vector<DesktopUpdates::Check::Problem>& problems);
    // The record saying one facility's check could not run and why.
    static CleanItem checkFailedItem(const DesktopUpdates::Check::Problem& problem);
    // The records of the checks the categories say could not run, in order.
    static std::vector<CleanItem> failedChecks(const std::vector<CleanCategory>& categories);
    // A few words for a failed check's item, for a caption ("No system bus"); empty for any other
    // item.
    static std::string failedCheckCaption(const CleanItem& item);

    // At most this many feed checks run at once.
    static constexpr std::size_t kFeedWidth = 6;

    // What a scan reads. Tests and the benchmark replace members; empty members act as the
    // live ones.
    struct Runtime {
        // The installed applications of a home (the shared inventory, at most 30 s old).
        std::function<std::vector<InstalledApp>(const std::string& home)> installedApps;
        // The newest release of a feed that fits this machine, or nothing for any failure.
        std::function<std::optional<AppcastRelease>(const std::string& feedURL)> appcastLatest;
        // The catalogue index, or nothing when none can be had. Never throws.
        std::function<std::shared_ptr<const HomebrewCasks::Index>(Date now)> catalogueIndex;
        // A text value of an application's preferences for the current user of `home`: the
        // value of `key` in the domain, or nothing when it is missing or no text.
        std::function<std::optional<std::string>(const std::string& home, const std::string& domain,
                                                 const std::string& key)>
            preferenceText;
        // The Update Recovery items of a home.
        std::function<std::vector<CleanItem>(const std::string& home)> updateRecoveryItems;
        std::function<Date()> now;
        // The update gate's access to the system.
        AppUpdateItems::Runtime items;
        // The update items of this platform's desktop applications (packages, Flatpaks), after
        // the others, and the facilities whose check could not run.
        std::function<DesktopUpdates::Check(const ScanContext& context)> desktopUpdates;

        static Runtime live();
    };

    UpdaterScanner() : runtime_(Runtime::live()) {}
    explicit UpdaterScanner(Runtime runtime) : runtime_(std::move(runtime)) {}

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;

    // The feed address of an install: its updater's "SUFeedURL" preference, trimmed, when the
    // bundle embeds the self-update framework and the value is an https address; else the
    // bundle's own address, unchanged and untested; else nothing.
    std::optional<std::string> feedAddress(const InstalledApp& app, const std::string& home) const;

    // The live preference reader: <home>/Library/Preferences/<domain>.plist, read as a property
    // list of at most 2 MiB. A domain that is empty, holds a "/" or a NUL, or starts with "."
    // names no file.
    static std::optional<std::string> livePreferenceText(const std::string& home, const std::string& domain,
                                                         const std::string& key);

private:
    Runtime runtime_;
};

}  // namespace sorvanto
