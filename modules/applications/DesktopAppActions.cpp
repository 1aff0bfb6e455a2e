#include "modules/applications/DesktopAppActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "model/AppActionError.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/DesktopAppFiles.h"
#include "orchestration/RunConfirmationPolicy.h"
#include "platform/Flatpak.h"
#include "platform/Localization.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"

namespace sorvanto::DesktopAppActions {

namespace {

namespace DA = platform::DesktopApplications;
using AppActions::ActionError;

// A Flatpak uninstall of a system installation waits for the polkit prompt.
constexpr double kFlatpakTimeout = 900;

void log(const Runtime& runtime, const std::string& line) {
    if (runtime.log) runtime.log(line);
}

const AppResource* resourceAt(const CleanItem& item, const std::string& path) {
    for (const auto& resource : item.resources) {
        if (resource.path == path) return &resource;
    }
    return nullptr;
}

bool isApplicationResource(const AppResource& resource) {
    return resource.evidence.count(AppOwnershipEvidence::applicationBundle) > 0;
}

bool isRemovable(const AppResource& resource) { return resource.owners.size() == 1 && !resource.protectionReason; }

std::vector<std::string> dryRunLines(const CleanItem& item) {
    std::vector<std::string> lines;
    for (const auto& path : item.paths) {
        const AppResource* resource = resourceAt(item, path);
        const bool byFacility = resource && isApplicationResource(*resource) &&
                                (item.tags.count("source:package") || item.tags.count("source:flatpak"));
        lines.push_back(byFacility ? "[dry run] Would uninstall " + item.name
                                   : "[dry run] Would move to Trash " + path);
    }
    return lines;
}

// Every path of the item is still a removable resource of the item built now, with the same
// canonical place and the same owners; returns the fresh resources in the item's order.
std::vector<AppResource> revalidated(const CleanItem& item, const CleanItem& fresh, const PerformOptions& options,
                                     bool facilityApplication) {
    std::vector<AppResource> checked;
    for (const auto& path : item.paths) {
        const AppResource* old = resourceAt(item, path);
        const AppResource* now = resourceAt(fresh, path);
        if (!old || !now || !isRemovable(*now) || now->canonicalPath != old->canonicalPath ||
            now->owners != old->owners || now->evidence != old->evidence)
            throw ActionError::installFailed(changedMessage());
        if (SafetyGuard::resolveFully(path) != SafetyGuard::resolveFully(now->canonicalPath))
            throw ActionError::installFailed(changedMessage());
        if (!(facilityApplication && isApplicationResource(*now)))
            SafetyGuard::check(path, now->allowedRoot, options.ignoreList, options.home);
        checked.push_back(*now);
    }
    return checked;
}

RunningAppsRequirement requirementFor(const CleanItem& item, const std::optional<DA::Application>& app) {
    RunningAppsRequirement requirement;
    requirement.id = item.id;
    requirement.name = item.name;
    requirement.bundleIdentifiers = item.runningApplicationBundleIDs;
    if (app) {
        requirement.bundleIdentifiers.insert(app->id);
        requirement.bundleIdentifiers.insert(app->desktopID);
        requirement.bundlePaths.insert(app->entryPath);
    }
    return requirement;
}

void requireClosed(const CleanItem& item, const std::optional<DA::Application>& app, const std::string& reason,
                   const Runtime& runtime) {
    const auto requirement = requirementFor(item, app);
    const auto skipped =
        RunningAppsGate::resolve({requirement}, std::nullopt, reason, runtime.quitPresenter, runtime.gate);
    if (skipped.count(requirement.id)) throw RunningAppsGate::Failure::skipped(requirement.name);
}

// The second check, right before anything changes: no sheet, the application must not run.
void requireStillClosed(const CleanItem& item, const std::optional<DA::Application>& app, const Runtime& runtime) {
    const auto groups = RunningAppsGate::blocking({requirementFor(item, app)}, runtime.gate);
    if (!groups.empty()) throw RunningAppsGate::Failure::stillRunning(item.name);
}

std::int64_t trashChecked(const std::string& path, const PerformOptions& options, const Runtime& runtime) {
    concurrency::checkCancellation();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;  // already gone
    const auto checked = platform::Trash::CheckedItem::of(status);
    SafetyGuard::check(path, std::nullopt, options.ignoreList, options.home);
    const std::int64_t size = FileWalker::allocatedSize(path);
    runtime.trash(path, options.home, checked);
    log(runtime, "Moved to Trash " + path);
    return size;
}

std::optional<DA::Application> currentApplication(const CleanItem& item,
                                                  const std::vector<DA::Application>& installed) {
    const std::string key = DesktopAppFiles::itemKey(item);
    for (const auto& app : installed) {
        if (app.id != key) continue;
        if (!item.tags.count("source:" + DA::toRaw(app.source))) return std::nullopt;
        return app;
    }
    return std::nullopt;
}

void removeByFacility(const CleanItem& item, const DA::Application& app, const Runtime& runtime) {
    if (app.source == DA::Source::package) {
        const auto package = DesktopAppFiles::removedPackage(app);
        if (!package) throw ActionError::installFailed(changedMessage());
        const std::string& name = *package;
        // A package goes for every account of the computer, and the service's password prompt
        // does not say which: the user must have confirmed this very package by name.
        if (!item.tags.count(DesktopAppFiles::kPackageTagPrefix + name))
            throw ActionError::installFailed(changedMessage());
        if (!item.tags.count(RunConfirmationPolicy::kConfirmedTag))
            throw ActionError::installFailed(packageNotConfirmedMessage());
        try {
            const platform::PackageKit service = runtime.packageKit();
            if (!service.resolveInstalled || !service.removePackages)
                throw platform::PackageKit::Unavailable("no package service");
            std::vector<std::string> ids;
            for (const auto& package : service.resolveInstalled({name})) {
                if (package.name() == name) ids.push_back(package.id);
            }
            if (ids.empty()) throw ActionError::installFailed(changedMessage());
            service.removePackages(ids);
            log(runtime, "Removed package " + name);
        } catch (const platform::PackageKit::Unavailable&) {
            throw ActionError::installFailed(packageServiceMissingMessage());
        } catch (const platform::PackageKit::Failed& failed) {
            if (failed.code == "not-authorized")
                throw ActionError::installFailed(tr("Removing the package was not authorised. Nothing was removed."));
            throw ActionError::installFailed(tr("The package service could not remove the package: ") + failed.what());
        }
        return;
    }
    // Flatpak: the id is a Flatpak id (never one starting with "-"), checked by the inventory and
    // again here; it reaches the tool as one argument after "--", so nothing in it is an option.
    if (!DA::isFlatpakID(app.id)) throw ActionError::installFailed(changedMessage());
    // An uninstall from the system installation goes for every account, and polkit may let it
    // through without a password: the user must have confirmed this Flatpak, in this
    // installation, through its own exported entry (the inventory read it again just now).
    const auto flatpak = DesktopAppFiles::removedFlatpakTag(app);
    if (!flatpak || !item.tags.count(*flatpak) ||
        std::find(item.paths.begin(), item.paths.end(), app.entryPath) == item.paths.end())
        throw ActionError::installFailed(changedMessage());
    if (!item.tags.count(RunConfirmationPolicy::kConfirmedTag))
        throw ActionError::installFailed(flatpakNotConfirmedMessage());
    const auto arguments = platform::Flatpak::uninstallArguments(app.flatpakUser, app.id);
    // Without the tool nothing can be uninstalled; the reason is the user's to read, not a
    // failed start of a program that is not there.
    if (::access(runtime.flatpakTool.c_str(), X_OK) != 0) throw ActionError::installFailed(flatpakMissingMessage());
    const auto [status, output] = runtime.run(runtime.flatpakTool, arguments);
    if (status != 0) {
        std::string text = tr("Flatpak could not uninstall the application.");
        if (!output.empty()) text += " " + output.substr(0, 400);
        throw ActionError::installFailed(text);
    }
    log(runtime, "Uninstalled Flatpak " + app.id);
}

std::string quitReason(const CleanItem& item, bool isReset) {
    if (isReset) return item.name + tr(" must be closed before it can be reset. Save your work first.");
    return item.name + tr(" must be closed before it can be uninstalled. Save your work first.");
}

std::int64_t applicationRun(const CleanItem& item, const PerformOptions& options, const Runtime& runtime,
                            bool isReset) {
    if (options.dryRun) {
        for (const auto& line : dryRunLines(item)) log(runtime, line);
        return 0;
    }
    concurrency::checkCancellation();
    const auto locations = runtime.locations(options.home);
    const auto installed = runtime.installed(locations);
    const auto app = currentApplication(item, installed);
    if (!app)
        throw ActionError::installFailed(isReset ? AppActions::resetApplicationChangedMessage() : changedMessage());

    ScanContext context;
    context.home = options.home;
    context.ignoreList = options.ignoreList;
    const CleanItem fresh = DesktopAppFiles::uninstallItem(*app, locations, installed, context, true);
    const bool byFacility = app->source == DA::Source::package || app->source == DA::Source::flatpak;
    const auto checked = revalidated(item, fresh, options, byFacility);
    if (isReset) {
        for (const auto& resource : checked) {
            if (isApplicationResource(resource) || !resource.resetDataKind() ||
                (item.resetPolicyOptions && !item.resetPolicyOptions->removes(*resource.resetDataKind())))
                throw ActionError::installFailed(tr("Only the application's data can be reset."));
        }
    }

    const bool removesApplication = std::any_of(checked.begin(), checked.end(), isApplicationResource);
    // What the removal needs is checked before the user is asked to quit anything: a quit for
    // an uninstall that cannot happen loses the user's session for nothing.
    if (removesApplication && app->source == DA::Source::flatpak && ::access(runtime.flatpakTool.c_str(), X_OK) != 0)
        throw ActionError::installFailed(flatpakMissingMessage());

    // Only a removal that touches the application's files asks it to quit. The entry alone is a
    // menu item: a user's launcher starts another installation's program, which goes on running
    // unharmed when the launcher goes (and may well have been started some other way).
    const bool entryOnly = !(removesApplication && byFacility) &&
                           std::all_of(checked.begin(), checked.end(),
                                       [&](const AppResource& resource) { return resource.path == app->entryPath; });
    if (!entryOnly) {
        requireClosed(item, app, quitReason(item, isReset), runtime);
        requireStillClosed(item, app, runtime);
    }

    std::int64_t freed = 0;
    // A package or a Flatpak goes first: its facility may refuse (no service, no authorisation),
    // and then its data stays with it.
    if (removesApplication && byFacility) removeByFacility(item, *app, runtime);
    for (const auto& resource : checked) {
        if (!isApplicationResource(resource)) freed += trashChecked(resource.path, options, runtime);
    }
    if (!removesApplication || byFacility) return freed;
    // The program before its entry: should a move fail between them, the entry left behind is
    // found as a leftover by the next scan, where a program without its entry would not be.
    std::vector<AppResource> own;
    for (const auto& resource : checked) {
        if (isApplicationResource(resource)) own.push_back(resource);
    }
    std::stable_sort(own.begin(), own.end(), [&](const AppResource& a, const AppResource& b) {
        return a.path != app->entryPath && b.path == app->entryPath;
    });
    for (const auto& resource : own) freed += trashChecked(resource.path, options, runtime);
    return freed;
}

}  // namespace

Runtime Runtime::live(const RunningAppsGate::Presenter& quitPresenter) {
    Runtime runtime;
    runtime.locations = [](const std::string& home) { return DA::Locations::forHome(home); };
    runtime.installed = [](const DA::Locations& locations) { return DA::installed(locations); };
    runtime.packageKit = [] { return platform::PackageKit::live(); };
    runtime.run = [](const std::string& tool, const std::vector<std::string>& arguments) {
        const auto result = CommandRunner::run(tool, arguments, kFlatpakTimeout);
        return std::pair<int, std::string>(result.status, result.output);
    };
    runtime.quitPresenter = quitPresenter;
    runtime.trash = [](const std::string& path, const std::string& home, const platform::Trash::CheckedItem& checked) {
        return platform::Trash::moveToTrash(path, home, checked);
    };
    return runtime;
}

bool handles(const CleanItem& item) { return item.tags.count(DesktopAppFiles::kTag) > 0; }

std::string changedMessage() { return tr("The application changed. Scan again before removing it."); }

std::string packageNotConfirmedMessage() {
    return tr("Removing a package needs your confirmation of the packages that will be removed. Nothing was removed.");
}

std::string flatpakNotConfirmedMessage() {
    return tr(
        "Uninstalling a Flatpak application needs your confirmation of the application and its installation. "
        "Nothing was uninstalled.");
}

std::string flatpakMissingMessage() {
    return tr(
        "The flatpak tool is not installed on this computer, so the application was not uninstalled. Install "
        "flatpak, or remove the application with the system's software manager.");
}

std::string packageServiceMissingMessage() {
    return tr(
        "The system's package service is not available, so the package was not removed. Remove it with the "
        "system's software manager.");
}

std::int64_t uninstall(const CleanItem& item, const PerformOptions& options, const Runtime& runtime) {
    return applicationRun(item, options, runtime, false);
}

std::int64_t reset(const CleanItem& item, const PerformOptions& options, const Runtime& runtime) {
    return applicationRun(item, options, runtime, true);
}

std::int64_t removeLeftovers(const CleanItem& item, const PerformOptions& options, const Runtime& runtime) {
    if (options.dryRun) {
        for (const auto& path : item.paths) log(runtime, "[dry run] Would move to Trash " + path);
        return 0;
    }
    concurrency::checkCancellation();
    const auto locations = runtime.locations(options.home);
    const auto installed = runtime.installed(locations);
    ScanContext context;
    context.home = options.home;
    context.ignoreList = options.ignoreList;
    const auto items = DesktopAppFiles::leftoverItems(locations, installed, context, false);
    const auto fresh = std::find_if(items.begin(), items.end(), [&](const CleanItem& i) { return i.id == item.id; });
    if (fresh == items.end()) throw ActionError::installFailed(changedMessage());
    const auto checked = revalidated(item, *fresh, options, false);

    requireClosed(item, std::nullopt,
                  item.name + tr(" must be closed before its files can be removed. Save your work first."), runtime);
    requireStillClosed(item, std::nullopt, runtime);
    std::int64_t freed = 0;
    for (const auto& resource : checked) freed += trashChecked(resource.path, options, runtime);
    return freed;
}

}  // namespace sorvanto::DesktopAppActions
