/*
 * Connects protection to the rest of the application. install registers a factory, the factory
 * builds a definition, and the closures in that definition lead back here: to scanners when a scan
 * starts and to handle when an item is acted on. handle splits the item's action id into a verb
 * and an argument and passes the work on, mostly through Routes. Scanners and Routes are sets of
 * functions that can be replaced, with live() giving the real ones. The launch hooks are shared
 * state behind a mutex and should be set before the first list of scanners is built.
 */
#include "modules/protection/module/ProtectionModule.h"

#include <algorithm>
#include <mutex>

#include "modules/privacy/AppPermissionsScanner.h"
#include "modules/privacy/PrivacyScanner.h"
#include "modules/protection/module/MalwareScanner.h"
#include "modules/protection/quarantine/ThreatQuarantine.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace ProtectionScanOptions {

namespace {

// Created on first use, so setLaunch may be called during static initialization of another source
// file without meeting an unconstructed mutex.
std::mutex& launchMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to shared state: hold launchMutex() while reading or writing through it.
Launch& launchHooks() {
    static Launch launch;
    return launch;
}

}  // namespace

// Replaces all hooks at once. Calls to registerDefaults that have already taken their copy go on
// with the old ones.
void setLaunch(Launch launch) {
    std::lock_guard lock(launchMutex());
    launchHooks() = std::move(launch);
}

void registerDefaults() {
    platform::UserDefaults::standard().registerDefaults({{kMalwareKey, platform::UserDefaults::Value(true)},
                                                         {kPrivacyKey, platform::UserDefaults::Value(true)},
                                                         {kPermissionsKey, platform::UserDefaults::Value(true)}});
    // The hooks are copied under the lock and called after it is released. Called under it, a hook
    // that came back to setLaunch would deadlock, as the mutex is not recursive.
    Launch launch;
    {
        std::lock_guard lock(launchMutex());
        launch = launchHooks();
    }
    // Before setLaunch has run the hooks are empty, and calling an empty std::function throws;
    // hence the tests here and below.
    if (launch.registerMonitorDefaults) launch.registerMonitorDefaults();
    // Every call queues the launch; the monitor acts on the first only.
    if (launch.onMain && launch.launchMonitor) launch.onMain(launch.launchMonitor);
}

// An absent depth equals neither text, so it gets the balanced description, as does any unknown
// value.
std::string depthDescription(const std::optional<std::string>& depth) {
    if (depth == "quick") {
        return tr(
            "Quick malware scan: background items, hidden programs, scheduled tasks and extensions. Change the "
            "depth in Settings > Scanning.");
    }
    if (depth == "deep") {
        return tr(
            "Deep malware scan: also checks revoked certificates and notarization online and inspects every "
            "untrusted app. Change the depth in Settings > Scanning.");
    }
    return tr(
        "Balanced malware scan: adds running programs, whether each program came from an installed package, "
        "browser start pages and Downloads. "
        "Change the depth in Settings > Scanning.");
}

}  // namespace ProtectionScanOptions

namespace ProtectionActions {

namespace {}  // namespace

// The presenter is captured by copy, because the routes are stored and used long after the
// reference given here may have ended.
Routes Routes::live(const RunningAppsGate::Presenter& quitPresenter) {
    Routes routes;
    routes.removeThreat = [quitPresenter](const CleanItem& item, const std::optional<std::string>& plist,
                                          const PerformOptions& options) {
        return MalwareScanner::remove(item, plist, options, MalwareScanner::RemovalRuntime::live(quitPresenter));
    };
    routes.removeCronLine = [](const CleanItem& item, const std::string& digest, const PerformOptions& options) {
        return ThreatCron::remove(item, digest, options, ThreatCron::Runtime::live());
    };
    routes.removeProfile = [](const CleanItem& item, const PerformOptions& options) {
        return ThreatProfiles::remove(item, options);
    };
    routes.removeHomepage = [](const CleanItem& item, const std::string& bundleID, const PerformOptions& options) {
        return ThreatHomepages::remove(item, bundleID, options);
    };
    routes.restoreQuarantine = [](const std::string& id, const PerformOptions& options) {
        return ThreatQuarantine::restore(id, options, PrivilegedAtomicMover::Runtime::live());
    };
    // Kept beside the functions because handle uses it directly to put back a recovered cron line,
    // which does not go through a route.
    routes.cron = ThreatCron::Runtime::live();
    routes.cleanPrivacy = [quitPresenter](const CleanItem& item, const std::string& bundleID, const std::string& mode,
                                          const PerformOptions& options) {
        return PrivacyScanner::clean(item, bundleID, mode, options, CleanupPreflight::Runtime{},
                                     PrivacyScanner::CleanServices::live(quitPresenter));
    };
    return routes;
}

// Items without a custom action, and ids that no branch knows, do nothing and give 0. Errors from
// the routes pass through to the caller.
std::int64_t handle(const CleanItem& item, const PerformOptions& options, const Routes& routes) {
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    if (!custom) return 0;
    const std::string& id = custom->actionID;
    const auto bar = id.find('|');
    // Split at the first bar only: "removeThreat|a|b.plist" gives the verb "removeThreat" and the
    // rest "a|b.plist". Without a bar, substr takes the whole id as the verb and the rest stays
    // absent, which is different from an empty rest.
    const std::string verb = id.substr(0, bar);
    const std::optional<std::string> rest =
        bar == std::string::npos ? std::nullopt : std::optional<std::string>(id.substr(bar + 1));

    if (verb == "restoreQuarantine" && rest) {
        // Two kinds of restore share this verb: a rest such as "recovery:42" names a recovery
        // record, here "42" after the nine characters of the prefix; anything else is passed on as
        // a quarantine id.
        if (rest->starts_with("recovery:")) {
            concurrency::checkCancellation();
            // Looked up before the dry-run return, so an error raised by the lookup shows in a dry
            // run too.
            const auto record = ThreatRecovery::record(rest->substr(9), options.home);
            if (options.dryRun) return 0;
            // Restore first, then drop the record: if restoring throws, the record is still there
            // for another try.
            ThreatCron::restore(record, options, routes.cron);
            ThreatRecovery::remove(record, options.home);
            return 0;
        }
        return routes.restoreQuarantine(*rest, options);
    }
    if (verb == "removeThreat") {
        // The whole remainder is the argument: a property list named "a|b.plist" stays one path.
        const std::string argument = rest.value_or("");
        // The prefixes are tested before the plain case, since whatever has none of them is taken
        // as a property list path. The numbers are the prefix lengths: "cron:" has 5 characters
        // and "homepage:" has 9.
        if (argument.starts_with("cron:")) return routes.removeCronLine(item, argument.substr(5), options);
        // The text after "profile:" is not passed on; this route works from the item alone.
        if (argument.starts_with("profile:")) return routes.removeProfile(item, options);
        if (argument.starts_with("homepage:")) return routes.removeHomepage(item, argument.substr(9), options);
        // Both "removeThreat" and "removeThreat|" end up here as an absent property list, not as
        // an empty path.
        return routes.removeThreat(item, argument.empty() ? std::nullopt : std::optional<std::string>(argument),
                                   options);
    }
    if (id == "quarantineIssue") {
        // An entry of the store that is no sound record: nothing can be restored or removed from
        // it here, and a run that selected it must say so rather than count it as done.
        throw AppActions::ActionError::installFailed(
            tr("This quarantine entry could not be read, so it can't be restored or removed. It was left as it "
               "is."));
    }
    if (verb == "privacy") {
        // Takes the whole id, verb included. An id it cannot parse gives 0 without cleaning
        // anything.
        const auto action = PrivacyScanner::parseActionID(id);
        if (!action) return 0;
        return routes.cleanPrivacy(item, action->bundleID, action->mode, options);
    }
    return 0;
}

}  // namespace ProtectionActions

namespace ProtectionModule {

namespace {

// Each item needs at least one of the tags, and different items may match different ones. For an
// empty list the answer is true.
bool allTagged(const std::vector<CleanItem>& items, std::initializer_list<const char*> tags) {
    return std::all_of(items.begin(), items.end(), [&](const CleanItem& item) {
        return std::any_of(tags.begin(), tags.end(), [&](const char* tag) { return item.tags.count(tag) > 0; });
    });
}

// The fallback to true matches the registered defaults, so a missing value leaves the scanner
// switched on.
bool setting(const char* key) { return platform::UserDefaults::standard().boolValue(key).value_or(true); }

}  // namespace

// A title is used only when the whole selection fits it: threats and suspicious items together
// still give "Quarantine", but a threat selected with a privacy item falls through to "Remove".
std::string actionTitle(const std::vector<CleanItem>& selected) {
    if (allTagged(selected, {"quarantine"})) return tr("Restore Files");
    if (allTagged(selected, {"threat", "suspicious"})) return tr("Quarantine");
    if (allTagged(selected, {"permission"})) return tr("Revoke");
    if (allTagged(selected, {"privacy"})) return tr("Clean");
    return tr("Remove");
}

std::string headline(const ScanResult& result) {
    // Only this category is counted. When it is absent, as with the malware scan switched off,
    // both counts stay 0.
    const auto malware = std::find_if(result.categories.begin(), result.categories.end(),
                                      [](const CleanCategory& category) { return category.id == "malware"; });
    long long threats = 0;
    long long suspicious = 0;
    if (malware != result.categories.end()) {
        for (const auto& group : malware->groups) {
            for (const auto& item : group.items) {
                // An item with both tags counts once, as a threat.
                if (item.tags.count("threat")) {
                    ++threats;
                } else if (item.tags.count("suspicious")) {
                    ++suspicious;
                }
            }
        }
    }
    // The same count the results' status tile gives: threats first, else the suspicious items
    // listed, never "No threats found." above a list of them.
    if (threats >= 1) {
        // With 2 threats and 3 suspicious items the text speaks of 2 threats; the suspicious ones
        // are mentioned only when there is no threat.
        return countedText(threats, "1 threat found on your computer.", "%lld threats found on your computer.");
    }
    if (suspicious >= 1) return countedText(suspicious, "1 suspicious item found.", "%lld suspicious items found.");
    return tr("No threats found.");
}

// Holds factories rather than scanners, so nothing is constructed until scanners() asks for it,
// and a scanner that is switched off is never built.
Scanners Scanners::live() {
    Scanners made;
    made.malware = [] {
        return std::make_shared<const MalwareScanner>(MalwareScanner::Sources::live(), ScanDepth::deep,
                                                      std::chrono::milliseconds(1200), std::chrono::milliseconds(60));
    };
    made.privacy = [] { return std::make_shared<const PrivacyScanner>(); };
    made.permissions = [] { return std::make_shared<const AppPermissionsScanner>(); };
    return made;
}

ModuleDefinition::Scanners scanners(const Scanners& made) {
    // Must come before the settings are read, so that the defaults are in place. It also queues
    // the monitor's launch, which makes building the list more than a plain query.
    ProtectionScanOptions::registerDefaults();
    ModuleDefinition::Scanners list;
    if (setting(ProtectionScanOptions::kMalwareKey)) list.push_back(made.malware());
    if (setting(ProtectionScanOptions::kPrivacyKey)) list.push_back(made.privacy());
    if (setting(ProtectionScanOptions::kPermissionsKey)) list.push_back(made.permissions());
    return list;
}

// Also true for a class derived from MalwareScanner, as dynamic_cast accepts those.
bool isMalwareScanner(const ModuleScanner& scanner) { return dynamic_cast<const MalwareScanner*>(&scanner) != nullptr; }

Runtime Runtime::live(const RunningAppsGate::Presenter& quitPresenter) {
    return Runtime{Scanners::live(), ProtectionActions::Routes::live(quitPresenter)};
}

// The texts are translated when this runs, not when the module is installed, because install
// registers a closure that calls it.
ModuleDefinition definition(const Runtime& runtime) {
    ModuleDefinition d = ModuleDefinition::placeholder(ModuleKind::protection);
    d.module = ModuleKind::protection;
    d.scanningTitle = tr("Looking for threats...");
    d.actionTitle = tr("Remove");
    d.actionTitleForSelection = actionTitle;
    d.workingTitle = tr("Protecting your computer...");
    d.completeTitle = tr("Your computer is protected!");
    d.completeFailedTitle = tr("Some items could not be removed");
    d.emptyTitle = tr("No threats found.");
    d.emptySubtitle = tr("Your computer looks clean and your privacy is in order.");
    d.managerTitle = tr("Protection Manager");
    d.managerActionTitle = std::nullopt;
    d.reviewAllTitle = tr("Manage Privacy Items");
    d.activity = "malware";
    d.storage = StorageKind::none;
    d.headline = headline;
    // The invitation to adjust privacy items stands only above some to adjust.
    d.subheadline = [](const ScanResult& result) {
        // One item in either category is enough; a category that is present but empty does not
        // count.
        const bool privacyItems =
            std::any_of(result.categories.begin(), result.categories.end(), [](const CleanCategory& category) {
                return (category.id == "privacy" || category.id == "permissions") && category.itemCount() > 0;
            });
        return privacyItems ? tr("Feel free to adjust your privacy items.")
                            : tr("No privacy items need your attention.");
    };
    d.usesTarget = false;
    // Calls scanners() anew for each request, so a changed setting takes effect the next time the
    // list is built. The factories are copied into the closure, which therefore does not depend on
    // the runtime passed in.
    d.scanners = [made = runtime.scanners](const ScanContext&) { return scanners(made); };
    // Owns its copy of the routes for the same reason; handle receives them by reference only for
    // the length of the call.
    d.customAction = [routes = runtime.routes](const CleanItem& item, const PerformOptions& options) {
        return ProtectionActions::handle(item, options, routes);
    };
    d.confirmBeforeRunning = false;
    d.wantsFullDiskAccess = true;
    d.initialSelection = nullptr;
    d.managerCategoryOrder = {};
    return d;
}

void install(const RunningAppsGate::Presenter& quitPresenter) { install(Runtime::live(quitPresenter)); }

// Taken by value and moved into the factory, which keeps it for later calls; each definition then
// copies from it. Passing a Runtime with other functions replaces the scanners and routes without
// touching the rest.
void install(Runtime runtime) {
    ModuleDefinition::install(ModuleKind::protection, [runtime = std::move(runtime)] { return definition(runtime); });
}

}  // namespace ProtectionModule

}  // namespace sorvanto
