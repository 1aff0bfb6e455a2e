/*
 * Builds the updater's categories from the installed applications. scan filters the installs,
 * keeps one per bundle identifier, and loads the cask catalogue in a child task while the feeds
 * are checked. The set of answered paths links the two stages: an install whose feed settled the
 * question is not looked up in the catalogue. Desktop items and recovery items are added last, and
 * checks that could not run get a category of their own. The group ids written for those checks
 * are parsed back by failedChecks, so both sides must keep the same layout.
 */
#include "modules/applications/updates/UpdaterScanner.h"

#include <chrono>
#include <exception>
#include <set>
#include <utility>

#include "model/ProgressTracker.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/ApplicationsLog.h"
#include "modules/applications/SharedAppInventory.h"
#include "modules/applications/updates/AppUpdateRecovery.h"
#include "modules/applications/updates/AppUpdateSources.h"
#include "modules/applications/updates/DesktopUpdates.h"
#include "modules/applications/updates/ArchiveVerification.h"
#include "modules/applications/updates/TextTrimming.h"
#include "modules/applications/updates/VersionCompare.h"
#include "platform/Localization.h"
#include "platform/PropertyListFile.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/concurrency/TaskGroup.h"

namespace sorvanto {

namespace {

// The id of an empty group that says one facility's check could not run: the prefix, the
// facility, ":" and the kind of failure.
constexpr std::string_view kNotCheckedPrefix = "notChecked:";

using Policy = AppcastSignatureVerification::Policy;

// Descending order means the candidate ranks above the installed version. An equal version is not
// newer, so it is not offered again.
bool newer(std::string_view candidate, std::string_view installed) {
    return VersionCompare::compare(candidate, installed) == VersionCompare::Result::descending;
}

// Whether `candidate` is a better install of one bundle identifier than `best`.
bool preferred(const InstalledApp& candidate, const InstalledApp& best, const std::string& applicationsFolder) {
    // Each criterion decides only when all earlier ones tie: a newer version in a home folder
    // beats an older one in the Applications folder. The last step compares the paths themselves,
    // so the winner does not depend on the order of the inventory.
    const auto version = VersionCompare::compare(candidate.version, best.version);
    if (version != VersionCompare::Result::same) return version == VersionCompare::Result::descending;
    const auto build = VersionCompare::compare(candidate.build, best.build);
    if (build != VersionCompare::Result::same) return build == VersionCompare::Result::descending;
    // A prefix test, so an install in a subfolder of the Applications folder counts as well.
    const bool candidateInApplications = candidate.path.starts_with(applicationsFolder);
    const bool bestInApplications = best.path.starts_with(applicationsFolder);
    if (candidateInApplications != bestInApplications) return candidateInApplications;
    if (candidate.path.size() != best.path.size()) return candidate.path.size() < best.path.size();
    return candidate.path < best.path;
}

// The release that a feed check found, and the item built from it.
struct FeedResult {
    InstalledApp app;
    // The two optionals encode three outcomes. No release means the catalogue should be asked; a
    // release without an item means the feed answered and nothing newer is there; both together
    // mean an update to show.
    std::optional<AppcastRelease> release;
    std::optional<CleanItem> item;
};

// Cancels the children, then takes results until next() has none left. The try block sits inside
// the loop so that one child's failure does not end the wait for the others.
template <typename T>
void drain(concurrency::TaskGroup<T>& group) {
    group.cancelAll();
    for (;;) {
        try {
            if (!group.next()) return;
        } catch (const std::exception& error) {
            // A child's failure after cancellation changes nothing: the scan is being abandoned.
            logging::debug(logging::applications, "an abandoned update check failed: {}", error.what());
        }
    }
}

CleanCategory category(std::vector<CleanItem> updates, std::vector<CleanItem> recovery) {
    CleanCategory result;
    result.id = "updater";
    result.title = tr("App Updater");
    result.summary = tr("Keep your apps on their latest, most reliable versions.");
    result.symbol = "arrow.up";
    // A group is added only when it has items, so the category may hold updates, recovery or both.
    // scan does not call this when both lists are empty.
    if (!updates.empty()) {
        result.groups.push_back(CleanGroup{"updates", tr("Available Updates"), std::nullopt,
                                           ItemIcons::Symbol{"arrow.down.app"}, std::move(updates)});
    }
    if (!recovery.empty()) {
        result.groups.push_back(CleanGroup{"updateRecovery", tr("Update Recovery"), std::nullopt,
                                           ItemIcons::Symbol{"clock.arrow.circlepath"}, std::move(recovery)});
    }
    result.note = tr(
        "Compatible app updates require the same developer and bundle identity. Verified helpers stop before "
        "replacement; reopen the app to restart them. Signed package updates open in the system's installer for you to "
        "complete. The previous app is retained if replacement fails.");
    result.managerTitle = tr("Updater");
    return result;
}

// A check that could not run is said, never offered: the category holds no item to select or
// run, only one empty group per facility (its id names the facility and the kind of failure,
// its title and subtitle say which check and why) and a note that says it all in one.
CleanCategory notCheckedCategory(const std::vector<DesktopUpdates::Check::Problem>& problems) {
    CleanCategory result;
    result.id = UpdaterScanner::kCheckCategoryID;
    result.title = tr("Updates could not be checked.");
    result.summary = tr("Where updates could not be looked for, and why.");
    result.symbol = "exclamationmark.triangle";
    result.explainsResult = true;
    std::string reasons;
    for (const auto& problem : problems) {
        const CleanItem said = UpdaterScanner::checkFailedItem(problem);
        // The facility may itself hold a colon, the kind must not: "flatpak:user" with
        // "toolMissing" becomes "notChecked:flatpak:user:toolMissing", and failedChecks splits it
        // at the last colon.
        result.groups.push_back(CleanGroup{std::string(kNotCheckedPrefix) + problem.facility + ":" + problem.kind,
                                           said.name,
                                           problem.reason,
                                           ItemIcons::Symbol{"exclamationmark.triangle"},
                                           {}});
        // Each problem adds "name: reason" and gets a full stop only if the reason lacks one, so
        // two problems read "A: x. B: y." before the closing sentence, whose text brings its own
        // leading space.
        reasons += (reasons.empty() ? "" : " ") + said.name + ": " + problem.reason;
        if (!reasons.empty() && reasons.back() != '.') reasons += ".";
    }
    result.note =
        reasons + tr(" Nothing can be offered for them until the check runs; scan again once the reason is gone.");
    return result;
}

}  // namespace

namespace AppUpdatePolicy {

std::vector<InstalledApp> highestInstalls(const std::vector<InstalledApp>& installs) {
    // The trailing slash keeps a sibling such as "/Applications Old" from matching the prefix.
    const std::string applicationsFolder = platform::SystemPaths::current().resolve("/Applications") + "/";
    std::vector<InstalledApp> best;
    std::map<std::string, std::size_t> slot;
    for (const auto& install : installs) {
        // The slot is the index the install will get if it is pushed, so best.size() must be read
        // before push_back. For identifiers A, B, A the slots are 0 and 1, and the third install
        // competes with best[0]. A winner replaces the entry in place, which keeps the other slots
        // valid.
        auto [at, added] = slot.emplace(install.bundleID, best.size());
        if (added) {
            best.push_back(install);
        } else if (preferred(install, best[at->second], applicationsFolder)) {
            best[at->second] = install;
        }
    }
    // Being stable, the sort leaves installs with equal names in the order in which their
    // identifiers first appeared.
    std::stable_sort(best.begin(), best.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return AppInventory::finderOrderLess(a.name, b.name);
    });
    return best;
}

}  // namespace AppUpdatePolicy

// The shared inventory and the catalogue are reached inside the lambdas, when they are called.
// scan builds a Runtime on each run for its fallbacks, and these members load nothing by being
// created.
UpdaterScanner::Runtime UpdaterScanner::Runtime::live() {
    Runtime runtime;
    runtime.installedApps = [](const std::string& home) {
        return SharedAppInventory::shared().apps(home, std::chrono::seconds(30));
    };
    runtime.appcastLatest = [](const std::string& url) { return AppUpdateSources::appcastLatest(url); };
    runtime.catalogueIndex = [](Date now) { return HomebrewCasks::Catalog::shared().index(now); };
    runtime.preferenceText = livePreferenceText;
    runtime.updateRecoveryItems = [](const std::string& home) { return AppUpdateRecovery::items(home); };
    runtime.now = [] { return std::chrono::system_clock::now(); };
    runtime.items = AppUpdateItems::Runtime::live();
    runtime.desktopUpdates = [](const ScanContext& context) {
        return DesktopUpdates::check(context, DesktopUpdates::Runtime::live());
    };
    return runtime;
}

CleanCategory UpdaterScanner::checkCategory(const std::vector<DesktopUpdates::Check::Problem>& problems) {
    return notCheckedCategory(problems);
}

// Also used to rebuild a record in failedChecks, so the name depends on the facility alone. A
// facility other than "packages" and "flatpak:user" gets the wording for the system installation.
CleanItem UpdaterScanner::checkFailedItem(const DesktopUpdates::Check::Problem& problem) {
    CleanItem item;
    item.id = std::string(kCheckCategoryID) + ":" + problem.facility;
    if (problem.facility == "packages") {
        item.name = tr("Package updates could not be checked");
    } else if (problem.facility == "flatpak:user") {
        item.name = tr("Flatpak updates of your own installation could not be checked");
    } else {
        item.name = tr("Flatpak updates of the system installation could not be checked");
    }
    item.detail = problem.reason;
    item.icon = ItemIcons::Symbol{"exclamationmark.triangle"};
    item.action = ItemActions::Custom{kCheckCategoryID};
    item.selectedByDefault = false;
    item.selectionReason = tr("Not selected because there is nothing to install until the check can run.");
    // The tag, and the tag with the kind of failure after ":", which a short caption reads.
    item.tags = {kCheckFailedTag, std::string(kCheckFailedTag) + ":" + problem.kind};
    return item;
}

// Failed checks come in two forms: items carrying the tag, found in whichever category holds them,
// and the empty groups that checkCategory makes. Both end up as the same kind of record.
std::vector<CleanItem> UpdaterScanner::failedChecks(const std::vector<CleanCategory>& categories) {
    std::vector<CleanItem> failed;
    for (const auto& category : categories) {
        for (auto& item : category.allItems()) {
            if (item.tags.count(kCheckFailedTag)) failed.push_back(std::move(item));
        }
        if (category.id != kCheckCategoryID) continue;
        // The checks the category says could not run, read back from its empty groups.
        for (const auto& group : category.groups) {
            // A group with items is passed over here because tagged items were already collected
            // above.
            if (!group.items.empty() || group.id.rfind(kNotCheckedPrefix, 0) != 0) continue;
            const std::string rest = group.id.substr(std::string_view(kNotCheckedPrefix).size());
            // Searching from the end keeps colons in the facility: "flatpak:user:toolMissing"
            // splits at index 12 into "flatpak:user" and "toolMissing". An id without a colon
            // names no kind and is skipped.
            const auto colon = rest.rfind(':');
            if (colon == std::string::npos) continue;
            // The group's subtitle carries the reason, so the record is rebuilt without running
            // the check again.
            failed.push_back(
                checkFailedItem({rest.substr(0, colon), rest.substr(colon + 1), group.subtitle.value_or("")}));
        }
    }
    return failed;
}

// Reads the kind from the second tag, such as "updateCheckFailed:noSystemBus". A kind not listed
// here falls through to the general package service caption.
std::string UpdaterScanner::failedCheckCaption(const CleanItem& item) {
    if (!item.tags.count(kCheckFailedTag)) return {};
    const auto has = [&](const char* kind) { return item.tags.count(std::string(kCheckFailedTag) + ":" + kind) > 0; };
    if (has("noSystemBus")) return tr("No system bus");
    if (has("notInstalled")) return tr("No package service");
    if (has("toolMissing")) return tr("No flatpak tool");
    if (has("toolFailed")) return tr("Flatpak check failed");
    return tr("Package service error");
}

std::optional<std::string> UpdaterScanner::livePreferenceText(const std::string& home, const std::string& domain,
                                                              const std::string& key) {
    // The domain becomes part of a file name. A slash or a leading dot could lead out of the
    // Preferences folder, and a NUL could cut the path short.
    if (home.empty() || domain.empty() || domain.front() == '.' || domain.find('/') != std::string::npos ||
        domain.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const auto list = platform::PropertyListFile::read(home + "/Library/Preferences/" + domain + ".plist");
    // The key is looked up only once the root is known to be a dictionary; a list with another
    // root counts as having no preference.
    if (!list || !platform::codesign::PropertyList::isDictionary(list->root())) return std::nullopt;
    return platform::codesign::PropertyList::string(platform::codesign::PropertyList::item(list->root(), key));
}

std::optional<std::string> UpdaterScanner::feedAddress(const InstalledApp& app, const std::string& home) const {
    if (app.bundlesAppcast) {
        // The updater may keep its settings under a domain of its own; without one the bundle
        // identifier is the domain.
        const std::string domain = app.appcastDefaultsDomain.value_or(app.bundleID);
        const auto read = runtime_.preferenceText ? runtime_.preferenceText : livePreferenceText;
        if (auto value = read(home, domain, "SUFeedURL")) {
            std::string trimmed(TextTrimming::trimmingSpacesAndNewlines(*value));
            // A preference that is missing or fails this test does not end the search: control
            // falls through to the bundle's own address.
            if (AppUpdateSources::secureURL(trimmed)) return trimmed;
        }
    }
    return app.appcastFeed;
}

std::vector<CleanCategory> UpdaterScanner::scan(const ScanContext& context, const ProgressCallback& progress) const {
    concurrency::checkCancellation();
    // Supplies whichever members the scanner's runtime leaves empty. The references below may
    // point into it, so it must live until the scan returns.
    const Runtime live = Runtime::live();
    const auto& installedApps = runtime_.installedApps ? runtime_.installedApps : live.installedApps;
    const auto& appcastLatest = runtime_.appcastLatest ? runtime_.appcastLatest : live.appcastLatest;
    const auto& catalogueIndex = runtime_.catalogueIndex ? runtime_.catalogueIndex : live.catalogueIndex;
    const auto& recoveryItems = runtime_.updateRecoveryItems ? runtime_.updateRecoveryItems : live.updateRecoveryItems;
    const auto& now = runtime_.now ? runtime_.now : live.now;
    const auto& desktopUpdates = runtime_.desktopUpdates ? runtime_.desktopUpdates : live.desktopUpdates;
    const AppUpdateItems::Runtime& items = runtime_.items;
    const auto report = [&](double fraction, std::string detail) {
        if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
    };

    std::vector<InstalledApp> kept;
    for (auto& app : installedApps(context.home)) {
        // Filtering comes before the choice of one install per identifier. If the 3.0 copy is
        // ignored and a 2.0 copy is not, the 2.0 copy is checked; in the other order the ignored
        // copy would win and hide it.
        if (!app.isAppleSystemApp && !context.ignoreList.contains(app.path)) kept.push_back(std::move(app));
    }
    const std::vector<InstalledApp> installs = AppUpdatePolicy::highestInstalls(kept);

    // The catalogue loads while the feeds are read; it is cancelled and awaited whenever the
    // scan leaves early (the group's destructor).
    concurrency::TaskGroup<std::shared_ptr<const HomebrewCasks::Index>> catalogue;
    const Date scanStart = now();
    // The child holds catalogueIndex by reference. That is sound because the group is declared
    // after the function and so is destroyed before it.
    catalogue.add([&catalogueIndex, scanStart]() -> std::shared_ptr<const HomebrewCasks::Index> {
        try {
            return catalogueIndex(scanStart);
        } catch (const std::exception& error) {
            // A failure becomes a null index, which skips the catalogue stage and leaves the feed
            // results in place.
            logging::debug(logging::applications, "the cask catalogue could not be read: {}", error.what());
            return nullptr;
        }
    });

    std::vector<std::pair<InstalledApp, std::string>> jobs;
    for (const auto& app : installs) {
        if (app.isAppStore) continue;
        if (auto address = feedAddress(app, context.home)) jobs.emplace_back(app, std::move(*address));
    }

    // Paths of installs whose feed settled the matter, whether or not an update was found.
    std::set<std::string> answered;
    std::vector<CleanItem> updates;
    {
        ProgressTracker tracker(1);
        concurrency::TaskGroup<FeedResult> feeds;
        std::size_t started = 0;
        std::size_t done = 0;
        const auto start = [&] {
            // The child copies the application, the address and the context, so it does not depend
            // on the job list; only the two runtime members are shared by reference.
            const auto& [app, address] = jobs[started++];
            feeds.add([&appcastLatest, &items, app, address, context]() -> FeedResult {
                auto release = appcastLatest(address);
                if (!release) return {app, std::nullopt, std::nullopt};
                // Builds are compared when the feed gives one, otherwise versions. A feed's build
                // is never set against the installed version text, as the two may be numbered
                // differently.
                const bool isNewer = release->buildVersion ? newer(*release->buildVersion, app.build)
                                                           : newer(release->version, app.version);
                // The release is kept although there is no item, so the install counts as answered
                // and the catalogue is not asked.
                if (!isNewer) return {app, std::move(release), std::nullopt};
                std::optional<Policy> policy;
                try {
                    policy = AppcastSignatureVerification::capture(app.path, *release);
                } catch (const std::exception& error) {
                    // No policy: the gate refuses, and the catalogue is asked instead.
                    logging::debug(logging::applications, "no update signing policy for {}: {}", app.path,
                                   error.what());
                }
                auto item = AppUpdateItems::feedItem(app, *release, policy, context, items);
                // Dropping the release leaves the install unanswered, which gives the catalogue a
                // chance to supply an update.
                if (!item) return {app, std::nullopt, std::nullopt};
                return {app, std::move(release), std::move(item)};
            });
        };
        while (started < jobs.size() && started < kFeedWidth) start();
        // With no jobs the body does not run, so the division by jobs.size() below cannot meet
        // zero.
        while (auto result = feeds.next()) {
            if (concurrency::isCancelled()) {
                // The remaining children are cancelled and awaited before the error leaves the
                // scan.
                drain(feeds);
                throw concurrency::CancellationError();
            }
            ++done;
            const double mean = tracker.update(0, static_cast<double>(done) / static_cast<double>(jobs.size()));
            // Feeds take the span from 0.2 to 0.9: a mean of 0.5 reports 0.55, which stays below
            // the 0.92 of the next stage.
            report(0.2 + 0.7 * mean, tr("Checking updates for ") + result->app.name);
            if (started < jobs.size()) start();
            if (result->release) answered.insert(result->app.path);
            if (result->item) updates.push_back(std::move(*result->item));
        }
    }

    report(0.92, tr("Checking Homebrew"));
    std::shared_ptr<const HomebrewCasks::Index> index;
    try {
        // The outer optional says whether the group had a result at all; the pointer inside may
        // still be null when loading failed.
        if (auto got = catalogue.next()) index = std::move(*got);
    } catch (const std::exception& error) {
        logging::debug(logging::applications, "the cask catalogue could not be loaded: {}", error.what());
    }
    if (index) {
        concurrency::TaskGroup<std::optional<CleanItem>> casks;
        for (const auto& app : installs) {
            // Installs with a store set are left out here, though the feed stage above skips only
            // those marked isAppStore.
            if (app.isAppStore || app.store || answered.contains(app.path)) continue;
            auto release = index->release(app);
            if (!release || !newer(release->version, app.version)) continue;
            std::optional<Policy> policy;
            try {
                policy = AppcastSignatureVerification::capture(app.path, *release);
            } catch (const std::exception& error) {
                logging::debug(logging::applications, "no update signing policy for {}: {}", app.path, error.what());
                // No further source follows the catalogue, so without a policy the install gets no
                // item. Skipping it also ensures that the policy moved into the child below has a
                // value.
                continue;
            }
            casks.add([&items, app, release = std::move(*release), policy = std::move(*policy), context] {
                return AppUpdateItems::caskItem(app, release, policy, context, items);
            });
        }
        // A child may finish with an empty optional, so the loop's own optional marks the end of
        // the group and the inner one says whether there is an item.
        while (auto result = casks.next()) {
            if (*result) updates.push_back(std::move(**result));
        }
    }

    auto desktop = desktopUpdates(context);
    for (auto& item : desktop.items) updates.push_back(std::move(item));

    // Checked again before the recovery items are read, so a task cancelled during the desktop
    // checks returns no partial result.
    concurrency::checkCancellation();
    std::vector<CleanItem> recovery = recoveryItems(context.home);
    std::vector<CleanCategory> categories;
    // With no updates, recovery items or problems the returned list is empty. Problems get a
    // separate category, so a failed check shows even when nothing else was found.
    if (!updates.empty() || !recovery.empty()) categories.push_back(category(std::move(updates), std::move(recovery)));
    if (!desktop.problems.empty()) categories.push_back(checkCategory(desktop.problems));
    return categories;
}

}  // namespace sorvanto
