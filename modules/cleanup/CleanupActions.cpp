/*
 * Turns an action identifier into the function that carries it out. Each handler holds its own
 * copies of the environment it needs, so it can run after the lookup has returned. The
 * startup-item removals in this code judge the item again when they run and raise an ActionError
 * if it no longer qualifies, rather than relying on what the scan found.
 */
#include "modules/cleanup/CleanupActions.h"

#include <chrono>
#include <variant>

#include "modules/applications/AppServiceStopper.h"
#include "modules/cleanup/BrokenStartupItems.h"

namespace sorvanto::CleanupActions {

// Leaves removeLanguageFolder empty on purpose: its default needs the home folder, which is known
// only from the options of a run, so the handler builds it there. The languages, clock and
// processor type are stored as functions and read at run time, whereas launchctlPath is fixed when
// this is called.
Environment Environment::live() {
    Environment environment;
    environment.preferredLanguages = LanguageFiles::systemPreferredLanguages;
    // The explicit reference return type matters: without it the lambda would return the defaults
    // object by value.
    environment.defaults = []() -> platform::UserDefaults& { return platform::UserDefaults::standard(); };
    environment.now = [] { return std::chrono::system_clock::now(); };
    environment.nativeCPUType = UniversalBinaries::nativeCPUType;
    environment.launchctlPath = AppServiceStopper::launchctlToolPath();
    environment.removeLoginItem = BrokenStartupItems::removeLoginItem;
    environment.trash = [](const std::string& path, const std::string& home) {
        CleanupPerformer::remove(path, DeletionMode::trash, home);
    };
    environment.runThinning = UniversalBinaries::run;
    environment.desktopStartup = BrokenDesktopStartup::Runtime::live();
    return environment;
}

namespace {

std::int64_t removeLoginItem(const CleanItem& item, const Environment& environment) {
    if (!item.legacyLoginItem) throw BrokenStartupItems::ActionError::invalidItem();
    const auto& entry = *item.legacyLoginItem;
    if (!BrokenStartupItems::isActionable(entry)) throw BrokenStartupItems::ActionError::invalidItem();
    // Present and Unverifiable both end in notBroken, so a target that cannot be judged keeps its
    // login item.
    if (!std::holds_alternative<BrokenStartupItems::Missing>(BrokenStartupItems::pathStatus(entry.path))) {
        throw BrokenStartupItems::ActionError::notBroken(entry.name);
    }
    environment.removeLoginItem(entry);
    return 0;
}

// Checks run from cheap to costly: identifier, item shape, property list, program, then running
// job. Nothing is changed until they have all passed.
std::int64_t removeLaunchAgent(const std::string& actionID, const CleanItem& item, const PerformOptions& options,
                               const Environment& environment) {
    // "removeBrokenLaunchAgent|gui/501" splits into the action name and the domain "gui/501".
    // Without a bar the domain stays empty and is refused, as is any domain outside gui/ and
    // user/, such as "system".
    const auto bar = actionID.find('|');
    const std::string name = actionID.substr(0, bar);
    const std::string domain = bar == std::string::npos ? std::string() : actionID.substr(bar + 1);
    if (name != "removeBrokenLaunchAgent" || domain.empty() ||
        (domain.rfind("gui/", 0) != 0 && domain.rfind("user/", 0) != 0)) {
        throw BrokenStartupItems::ActionError::invalidItem();
    }
    if (item.paths.size() != 1 || !item.allowedRoot) throw BrokenStartupItems::ActionError::invalidItem();
    const std::string& path = item.paths.front();
    // Captured before the property list is read, so that the later revalidation also covers a
    // change made between reading the file and trashing it.
    const auto plan = CleanupPreflight::capture(item, options, false);
    const auto plist = BrokenStartupItems::readPlist(path);
    if (!plist) throw BrokenStartupItems::ActionError::invalidItem();
    const std::string label = BrokenStartupItems::label(*plist, path);
    if (!std::holds_alternative<BrokenStartupItems::Missing>(BrokenStartupItems::programStatus(*plist, options.home))) {
        throw BrokenStartupItems::ActionError::notBroken(label);
    }
    // The label comes from the file as it is now, not from the scan: domain "gui/501" and label
    // "com.example.agent" give "gui/501/com.example.agent".
    const std::string target = domain + "/" + label;
    if (BrokenStartupItems::livePID(target, environment.launchctlPath)) {
        throw BrokenStartupItems::ActionError::notBroken(label);
    }
    // A dry run stops here, after the checks, so it raises the same errors as a real run up to
    // this point but leaves the job and its file alone.
    if (options.dryRun) return 0;
    BrokenStartupItems::liveBootout(target, environment.launchctlPath);
    // The file may have changed while the job was booted out: it is touched only if it did not.
    plan.revalidate(path, options, true);
    environment.trash(path, options.home);
    return 0;
}

}  // namespace

std::optional<CleanupPerformer::CustomHandler> handler(const std::string& actionID,
                                                       const CleanupPreflight::Runtime& runtime,
                                                       const Environment& environment) {
    if (actionID == "removeLanguageFiles") {
        return [runtime, environment](const CleanItem& item, const PerformOptions& options) {
            // An injected remover wins; otherwise one is built for this run that deletes within
            // the home folder given by the options.
            const LanguageFiles::Remover remove =
                environment.removeLanguageFolder
                    ? environment.removeLanguageFolder
                    : LanguageFiles::Remover([home = options.home](const std::string& path, DeletionMode mode) {
                          CleanupPerformer::remove(path, mode, home);
                      });
            return LanguageFiles::perform(item, options, runtime, environment.preferredLanguages(),
                                          environment.defaults(), environment.now(), remove);
        };
    }
    if (actionID == "thinUniversalBinaries") {
        return [runtime, environment](const CleanItem& item, const PerformOptions& options) {
            return UniversalBinaries::perform(item, options, runtime, environment.nativeCPUType(),
                                              environment.runThinning);
        };
    }
    if (actionID == "removeBrokenLoginItem") {
        return
            [environment](const CleanItem& item, const PerformOptions&) { return removeLoginItem(item, environment); };
    }
    if (actionID == "removeBrokenUserUnit") {
        return [environment](const CleanItem& item, const PerformOptions& options) {
            return BrokenDesktopStartup::removeUserUnit(item, options, environment.desktopStartup);
        };
    }
    // Matched by prefix because the domain follows the bar. The whole identifier is captured,
    // since removeLaunchAgent has to split the domain out of it again.
    if (actionID.rfind("removeBrokenLaunchAgent|", 0) == 0) {
        return [actionID, environment](const CleanItem& item, const PerformOptions& options) {
            return removeLaunchAgent(actionID, item, options, environment);
        };
    }
    return std::nullopt;
}

}  // namespace sorvanto::CleanupActions
