/*
 * Finds updates for installed desktop applications and installs a chosen one, through the system's
 * package service for packages and the flatpak tool for Flatpaks. A Runtime supplies the
 * inventory, the service and the way to run the tool, so nothing here is held between calls.
 * check() turns the updates that match a listed application into items, and records a problem for
 * a source that could not be asked instead of failing as a whole. Each item carries a source text,
 * a prefix plus the package id or Flatpak key, and update() later takes that text apart, validates
 * it anew, has the application closed and only then starts the installation.
 */
#include "modules/applications/updates/DesktopUpdates.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "model/AppActionError.h"
#include "modules/applications/ApplicationsLog.h"
#include "platform/Flatpak.h"
#include "platform/Localization.h"
#include "platform/SystemPaths.h"
#include "platform/UserHome.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::DesktopUpdates {

namespace {

// These prefixes tie both halves together: check() writes them into an item's source, and
// handles() and update() choose the route by them, so a changed prefix must change for both.
constexpr std::string_view kPackagePrefix = "package:";
constexpr std::string_view kFlatpakPrefix = "flatpak:";
// A listing or an update of a Flatpak installation may download; the tool gets this long.
constexpr double kFlatpakListLimit = 120;
// An update gets thirty times the listing limit, 3600 against 120, because it has to fetch and
// install files as well.
constexpr double kFlatpakUpdateLimit = 3600;

// Empty parts are kept, which the column count in rows() relies on: "a,,b" gives three parts, a
// text that ends in the separator gives an empty last part, and an empty text gives one empty
// part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto next = text.find(separator, start);
        parts.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos) return parts;
        start = next + 1;
    }
}

// A Flatpak application id or branch as the tool names them: letters, digits, "_", "-" and ".",
// never first a "-" (which the tool would read as an option).
bool isFlatpakName(const std::string& text) {
    // A leading dot is refused too. Since "/" and ":" are outside the set, a name that passes
    // cannot upset the "installation:id//branch" key that check() builds and update() splits.
    // "org.example.App" passes; "--user" and "stable/x" do not.
    if (text.empty() || text.size() > 255 || text.front() == '-' || text.front() == '.') return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

// The rows of a tool listing in tab-separated columns; a heading row, when the tool printed one,
// is left out.
std::vector<std::vector<std::string>> rows(const std::string& output, std::size_t columns) {
    std::vector<std::vector<std::string>> result;
    for (auto line : split(output, '\n')) {
        // Cutting at the line feed leaves a carriage return on lines that end in both, and it
        // would otherwise become part of the last column.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        auto fields = split(line, '\t');
        // A line with another number of columns, such as a message the tool printed among the
        // rows, is dropped without an error. An empty last column still counts, so an update
        // without a version keeps its four fields.
        if (fields.size() != columns || fields[0] == "Application ID") continue;
        result.push_back(std::move(fields));
    }
    return result;
}

// The installed versions of one installation's applications, by id.
std::map<std::string, std::string> flatpakVersions(bool user, const Runtime& runtime) {
    std::map<std::string, std::string> versions;
    const auto result = runtime.run(runtime.flatpakTool, platform::Flatpak::listArguments(user), kFlatpakListLimit);
    // A failed listing gives an empty map and no problem entry; check() then shows the version
    // from the inventory instead.
    if (result.status != 0) return versions;
    // When an id is listed more than once, emplace keeps the version of its first row.
    for (const auto& row : rows(result.output, 2)) versions.emplace(row[0], row[1]);
    return versions;
}

// With "1.2" and "1.3" the text shows both with an arrow between them; without a known current
// version it is just "1.3".
std::string detailText(const std::string& current, const std::string& next) {
    return current.empty() ? next : current + " \u2192 " + next;
}

// Builds the item for either kind of update. The key makes the item's id and holds no version, so
// the id stays the same when a newer version is offered; the source is what update() needs to
// install it.
CleanItem item(const std::string& key, const Application& app, const std::set<std::string>& relatedIDs,
               const std::string& source, const std::string& label, const std::string& current, const std::string& next,
               std::optional<std::string> notes) {
    CleanItem item;
    item.id = "update:" + key;
    item.name = app.name;
    item.detail = detailText(current, next);
    item.paths = {app.entryPath};
    // An application without an icon file falls back to its entry's path.
    item.icon = ItemIcons::File{app.iconPath.empty() ? app.entryPath : app.iconPath};
    item.action = ItemActions::Custom{"update|" + source};
    item.selectedByDefault = true;
    item.tags = {"update"};
    item.update = UpdateInfo{label, current, next, std::nullopt, std::nullopt, std::move(notes), {}, std::nullopt};
    InstalledApp installed;
    installed.path = app.entryPath;
    installed.name = app.name;
    installed.bundleID = app.id;
    installed.version = current;
    // The related ids are those of other applications that the same update touches. The
    // application's own id is taken out here, and update() puts it back when it lists what must be
    // closed.
    installed.relatedBundleIDs = relatedIDs;
    installed.relatedBundleIDs.erase(app.id);
    item.application = std::move(installed);
    return item;
}

// Because this does not return, code after a failed check in update() may rely on what was
// checked.
[[noreturn]] void failed(const std::string& text) { throw AppActions::ActionError::installFailed(text); }

}  // namespace

// Reduces the platform's inventory to what the checks need, in the same order. Absent optional
// values become empty texts, which later steps test for.
std::vector<Application> fromInventory(const std::vector<platform::DesktopApplications::Application>& inventory) {
    using Source = platform::DesktopApplications::Source;
    std::vector<Application> result;
    for (const auto& entry : inventory) {
        Application app;
        app.id = entry.id;
        app.name = entry.name;
        app.entryPath = entry.entryPath;
        app.iconPath = entry.iconFile.value_or("");
        app.version = entry.version;
        switch (entry.source) {
            case Source::package:
                app.source = Application::Source::package;
                // An architecture suffix is cut off so that the name can match the one in an
                // update: "editor:amd64" becomes "editor", and a name without a colon stays whole.
                // A missing package gives an empty name, which check() passes over.
                app.package = entry.package ? entry.package->substr(0, entry.package->find(':')) : std::string();
                break;
            case Source::flatpak:
                app.source = Application::Source::flatpak;
                app.flatpakUser = entry.flatpakUser;
                break;
            case Source::appImage:
                app.source = Application::Source::appImage;
                app.program = entry.program.value_or("");
                break;
            // Neither kind has an update route here, so both are merged into one source that
            // check() offers nothing for.
            case Source::launcher:
            case Source::byHand:
                app.source = Application::Source::byHand;
                break;
        }
        result.push_back(std::move(app));
    }
    return result;
}

// Sets the inventory, the package service and the quit presenter; the other members keep the
// values a new Runtime has. The inventory is read each time the function is called, not when the
// Runtime is made.
Runtime Runtime::live(const RunningAppsGate::Presenter& quitPresenter) {
    Runtime runtime;
    runtime.applications = [](const std::string& home) -> std::vector<Application> {
        // Only the account's own home on the real system: the services and the tool act there.
        const auto account = platform::accountHome();
        // For another home or another root the list is empty, so check() offers nothing and
        // reports no problem.
        if (!account || *account != home || platform::SystemPaths::current().root != "/") return {};
        namespace DesktopApplications = platform::DesktopApplications;
        return fromInventory(DesktopApplications::installed(DesktopApplications::Locations::forHome(home)));
    };
    runtime.packageKit = [] { return platform::PackageKit::live(); };
    runtime.quitPresenter = quitPresenter;
    return runtime;
}

namespace {

// The updates of one installation, or why the tool could not list them.
std::string reasonKind(platform::PackageKit::Reason reason) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new one. The return after the switch covers a value outside the enumeration.
    switch (reason) {
        case platform::PackageKit::Reason::noSystemBus:
            return "noSystemBus";
        case platform::PackageKit::Reason::notInstalled:
            return "notInstalled";
        case platform::PackageKit::Reason::serviceError:
            return "serviceError";
    }
    return "serviceError";
}

// The updates of one installation, or why the tool could not list them (kind, reason).
std::vector<FlatpakUpdate> listFlatpakUpdates(bool user, const Runtime& runtime,
                                              std::optional<std::pair<std::string, std::string>>& failure) {
    std::vector<FlatpakUpdate> updates;
    // Testing for the tool first separates "toolMissing" from "toolFailed". The failure is set
    // only on these two paths, so a caller can tell an empty list of updates from a listing that
    // did not work.
    if (::access(runtime.flatpakTool.c_str(), X_OK) != 0) {
        failure.emplace("toolMissing", tr("The flatpak tool is not installed on this computer."));
        return updates;
    }
    const auto result = runtime.run(runtime.flatpakTool, platform::Flatpak::updatesArguments(user), kFlatpakListLimit);
    if (result.status != 0) {
        // The tool's own first line says why (no network, a remote that is gone).
        std::string said = result.output.substr(0, result.output.find('\n'));
        if (said.size() > 300) said.resize(300);
        std::string reason = tr("Flatpak could not list the updates.");
        if (!said.empty()) reason.append(" ").append(said);
        failure.emplace("toolFailed", std::move(reason));
        return updates;
    }
    for (const auto& row : rows(result.output, 4)) {
        // The first and third columns must be plain names, because they end up in the key from
        // which the tool's arguments are made. A row that does not comply is skipped by itself.
        if (!isFlatpakName(row[0]) || !isFlatpakName(row[2])) continue;
        updates.push_back({row[0], row[1], row[2], row[3], user});
    }
    return updates;
}

}  // namespace

// For callers that need only the list: the reason for a failure is dropped, so a failed listing
// looks like one without updates.
std::vector<FlatpakUpdate> flatpakUpdates(bool user, const Runtime& runtime) {
    std::optional<std::pair<std::string, std::string>> failure;
    return listFlatpakUpdates(user, runtime, failure);
}

std::vector<CleanItem> items(const ScanContext& context, const Runtime& runtime) {
    return check(context, runtime).items;
}

// Packages come first, then the user's and the system's Flatpaks. A source that fails adds a
// problem and the next one is still asked, so the result can hold items and problems together.
Check check(const ScanContext& context, const Runtime& runtime) {
    std::vector<Application> apps;
    if (runtime.applications) {
        for (auto& app : runtime.applications(context.home)) {
            // Ignored applications go before any grouping, so a package whose applications are all
            // ignored is not offered. The pointers taken into this list further down need it to
            // stay unchanged from then on.
            if (context.ignoreList.contains(app.entryPath)) continue;
            apps.push_back(std::move(app));
        }
    }
    Check check;
    std::vector<CleanItem>& result = check.items;

    // Packages: the desktop applications a package installed, by the package's name.
    std::map<std::string, std::vector<const Application*>> byPackage;
    for (const auto& app : apps) {
        if (app.source == Application::Source::package && !app.package.empty()) byPackage[app.package].push_back(&app);
    }
    // Without an application from a package, the service is not contacted at all, and its absence
    // is not reported as a problem.
    if (!byPackage.empty() && runtime.packageKit) {
        std::vector<platform::PackageKit::Package> updates;
        try {
            updates = runtime.packageKit().updates();
        } catch (const platform::PackageKit::Unavailable& unavailable) {
            // No service, no answer: nothing can be offered, and the check did not run.
            logging::info(logging::applications, "package updates not checked: {}", unavailable.what());
            check.problems.push_back(
                {"packages", reasonKind(unavailable.reason), platform::PackageKit::describe(unavailable.reason)});
        } catch (const platform::PackageKit::Failed& failed) {
            logging::info(logging::applications, "package updates not checked: {} ({})", failed.what(), failed.code);
            check.problems.push_back(
                {"packages", "serviceError", tr("The package service could not list the updates: ") + failed.what()});
        }
        std::set<std::string> offered;
        for (const auto& update : updates) {
            const auto found = byPackage.find(update.name());
            // One item per package name: the first update of that name wins, and updates of
            // packages without a listed application are left out.
            if (found == byPackage.end() || !offered.insert(update.name()).second) continue;
            std::set<std::string> related;
            for (const auto* app : found->second) related.insert(app->id);
            // A package may install several applications. The first one in inventory order lends
            // the item its name, icon and version, while the ids of all of them are passed on so
            // that update() can have each closed.
            const Application& app = *found->second.front();
            std::optional<std::string> notes;
            if (update.info == "security" || update.severity == "security" || update.severity == "critical") {
                notes = tr("Security update");
            }
            // The item's id uses the package name alone, but the source holds the service's full
            // package id, because update() hands exactly that back to the service.
            result.push_back(item("package:" + update.name(), app, related, std::string(kPackagePrefix) + update.id,
                                  tr("Package Manager"), app.version, update.version(), std::move(notes)));
        }
    }
    concurrency::checkCancellation();

    // Flatpaks of each installation that holds one of the applications.
    for (const bool user : {true, false}) {
        // An installation that holds none of the applications is skipped, so a computer without
        // Flatpak applications gets no problem entry about a missing tool.
        const bool holdsOne = std::any_of(apps.begin(), apps.end(), [&](const Application& app) {
            return app.source == Application::Source::flatpak && app.flatpakUser == user;
        });
        if (!holdsOne) continue;
        std::optional<std::pair<std::string, std::string>> failure;
        const auto updates = listFlatpakUpdates(user, runtime, failure);
        if (failure) {
            logging::info(logging::applications, "Flatpak updates of the {} installation not checked: {}",
                          user ? "user" : "system", failure->second);
            check.problems.push_back({user ? "flatpak:user" : "flatpak:system", failure->first, failure->second});
        }
        // The installed versions take a second run of the tool, which is spared when there is
        // nothing to offer.
        if (updates.empty()) continue;
        const auto versions = flatpakVersions(user, runtime);
        const std::string installation = user ? "user" : "system";
        for (const auto& update : updates) {
            // Id and installation must both match, as the same application can be installed for
            // the user and for the system. An update without a match, such as that of an ignored
            // application, is left out.
            const auto app = std::find_if(apps.begin(), apps.end(), [&](const Application& a) {
                return a.source == Application::Source::flatpak && a.flatpakUser == user && a.id == update.application;
            });
            if (app == apps.end()) continue;
            const auto installed = versions.find(update.application);
            const std::string current = installed != versions.end() ? installed->second : app->version;
            // "<installation>:<id>//<branch>" names the update in the item's id and its source.
            std::string key = installation;
            key.append(":").append(update.application).append("//").append(update.branch);
            // When the tool gives no version, the branch takes its place: a current "2.1" on
            // branch "stable" is then shown as going from "2.1" to "stable".
            result.push_back(item("flatpak:" + key, *app, {app->id}, std::string(kFlatpakPrefix).append(key),
                                  tr("Flatpak"), current, update.version.empty() ? update.branch : update.version,
                                  std::nullopt));
        }
        concurrency::checkCancellation();
    }
    return check;
}

// check() makes no items for AppImages; this pairs each one whose program file yields update
// information with that information, and leaves out the rest.
std::vector<std::pair<Application, platform::AppImageUpdates::Information>> appImageUpdateInformation(
    const std::vector<Application>& applications) {
    std::vector<std::pair<Application, platform::AppImageUpdates::Information>> result;
    for (const auto& app : applications) {
        if (app.source != Application::Source::appImage) continue;
        if (auto information = platform::AppImageUpdates::read(app.program)) result.emplace_back(app, *information);
    }
    return result;
}

// Looks at the prefix alone; whether the rest is well formed is decided in update().
bool handles(const std::string& source) {
    return source.starts_with(kPackagePrefix) || source.starts_with(kFlatpakPrefix);
}

// Validates the source, stops there for a dry run, has the application closed, then installs. It
// throws on every failure and returns 0 otherwise.
long long update(const CleanItem& item, const std::string& source, const PerformOptions& options,
                 const Runtime& runtime) {
    concurrency::checkCancellation();
    if (!item.application || !handles(source)) failed(tr("This update cannot be installed here."));
    const InstalledApp& app = *item.application;

    std::vector<std::string> packageIDs;
    std::vector<std::string> flatpakArguments;
    if (source.starts_with(kPackagePrefix)) {
        const std::string id = source.substr(kPackagePrefix.size());
        const platform::PackageKit::Package package{id, {}, {}};
        // A PackageKit id has four fields parted by semicolons, as in "editor;1.2;x86_64;updates",
        // hence three separators and a name that is not empty.
        if (package.name().empty() || std::count(id.begin(), id.end(), ';') != 3) {
            failed(tr("This update cannot be installed here."));
        }
        packageIDs.push_back(id);
    } else {
        const auto parts = split(source.substr(kFlatpakPrefix.size()), ':');
        const auto ref = parts.size() == 2 ? parts[1] : std::string();
        const auto slashes = ref.find("//");
        // The order of these tests matters: the part count comes before parts[0] is used, and the
        // search for "//" before the text is cut there. "user:org.example.App//stable" passes; a
        // further colon or slash makes it fail.
        if (parts.size() != 2 || (parts[0] != "user" && parts[0] != "system") || slashes == std::string::npos ||
            !isFlatpakName(ref.substr(0, slashes)) || !isFlatpakName(ref.substr(slashes + 2))) {
            failed(tr("This update cannot be installed here."));
        }
        flatpakArguments = platform::Flatpak::updateArguments(parts[0] == "user", ref);
    }
    // A dry run comes after validation, so a malformed source still throws, but before anyone is
    // asked to close an application.
    if (options.dryRun) return 0;

    // The application must not run while its files are replaced.
    RunningAppsRequirement requirement;
    requirement.id = item.id;
    requirement.name = item.name;
    // Every application of the package counts, not only the one shown, since the update replaces
    // files of them all.
    requirement.bundleIdentifiers = app.relatedBundleIDs;
    requirement.bundleIdentifiers.insert(app.bundleID);
    requirement.bundlePaths = {app.path};
    const auto skipped = RunningAppsGate::resolve(
        {requirement}, std::nullopt, item.name + tr(" must be closed to install its update. Save your work first."),
        runtime.quitPresenter, runtime.running);
    // An application that was left open ends the update here, with an exception of the gate's own
    // type and before anything is changed.
    if (skipped.count(requirement.id)) throw RunningAppsGate::Failure::skipped(requirement.name);
    // Closing the application may have taken a while, so cancellation is tested once more; this is
    // the last test in this function before the installation starts.
    concurrency::checkCancellation();

    // Exactly one of the two lists was filled above, so a filled package list selects the service
    // and an empty one the flatpak tool.
    if (!packageIDs.empty()) {
        try {
            runtime.packageKit().updatePackages(packageIDs);
        } catch (const platform::PackageKit::Unavailable&) {
            failed(tr("The system's package service is not available, so the update was not installed."));
        } catch (const platform::PackageKit::Failed& failure) {
            // A refused authorisation gets its own message; other failures carry the service's
            // text.
            if (failure.code == "not-authorized") failed(tr("The update was not authorised."));
            failed(tr("The package manager did not install the update: ") + failure.what());
        }
        return 0;
    }
    const auto result = runtime.run(runtime.flatpakTool, flatpakArguments, kFlatpakUpdateLimit);
    // Only the exit status decides; the tool's output is not passed on in the error.
    if (result.status != 0) failed(tr("Flatpak did not install the update."));
    return 0;
}

}  // namespace sorvanto::DesktopUpdates
