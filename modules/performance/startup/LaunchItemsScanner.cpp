/*
 * Builds the startup sections of a scan and connects the actions of their rows to the code that
 * performs them. scan reads managed registrations, login items, launch files with user units, and
 * saved recovery records, in that order. A failed reading of registrations, login items or
 * recovery records becomes a row with an explanation, while a cancellation leaves scan. The
 * builders turn one found thing into one CleanItem, and scan sorts managed and recovery rows into
 * sections by their tags. StartupItems::install registers the scanner and its operations.
 */
#include "modules/performance/startup/LaunchItemsScanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

#include "model/AppActionNotes.h"
#include "model/CodeSignature.h"
#include "model/FileWalker.h"
#include "model/ParallelWork.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppStartupItems.h"
#include "modules/applications/AppUninstall.h"
#include "modules/cleanup/BrokenDesktopStartup.h"
#include "modules/performance/PerformanceActions.h"
#include "modules/performance/PerformanceDefinition.h"
#include "modules/performance/startup/BackgroundItemReader.h"
#include "modules/performance/startup/LegacyLoginList.h"
#include "modules/performance/startup/StartupRecoveryActions.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

bool tagged(const CleanItem& item, const std::string& tag) { return item.tags.count(tag) != 0; }

// lstat does not follow a link at the end of the path, so a dangling link still counts as present.
// Any failure of the call counts as absent.
bool existsNoFollow(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// For rows that stand for a step or a notice and not for a file: no paths, size or date are set,
// so the action name and the tags carry all that the rest of the program can act on.
CleanItem fixedItem(const std::string& id, const std::string& name, const std::string& detail,
                    const std::string& symbol, const std::string& action, bool administrator,
                    std::set<std::string> tags) {
    CleanItem item;
    item.id = id;
    item.name = name;
    item.detail = detail;
    item.icon = ItemIcons::Symbol{symbol};
    item.action = ItemActions::Custom{action};
    item.requiresAdmin = administrator;
    item.tags = std::move(tags);
    return item;
}

CleanCategory category(const std::string& id, const std::string& title, const std::string& summary,
                       const std::string& symbol, std::vector<CleanGroup> groups, std::optional<std::string> note) {
    CleanCategory result;
    result.id = id;
    result.title = title;
    result.summary = summary;
    result.symbol = symbol;
    result.groups = std::move(groups);
    result.note = std::move(note);
    return result;
}

CleanGroup group(const std::string& id, const std::string& title, const std::string& symbol,
                 std::vector<CleanItem> items) {
    CleanGroup result;
    result.id = id;
    result.title = title;
    result.icon = ItemIcons::Symbol{symbol};
    result.items = std::move(items);
    return result;
}

std::string managedSummary() { return tr("Registrations managed by the system for installed applications."); }
std::string managedNote() {
    return tr(
        "Choose an item to open Login Items settings. Change its switch there, then scan again. Uninstalling its "
        "application removes the bundled helper.");
}

// What one parallel probe learns about a job. The signature keeps its default when there is no
// program file to inspect.
struct Probed {
    CodeSignatureInfo signature;
    LaunchJobInspector::LoadState state = LaunchJobInspector::LoadState::unknown;
};

}  // namespace

// The folder's rights and the job's domain are separate matters: /Library/LaunchAgents needs an
// administrator to change, yet its jobs belong to the user's domain, for example "gui/501". Only
// the daemons use "system". As the first two sources share a domain, backgroundGroups needs to ask
// for its overrides just once.
std::vector<LaunchSource> LaunchSource::standard(const std::string& home) {
    const auto paths = platform::SystemPaths::current();
    const std::string user = "gui/" + std::to_string(::getuid());
    return {
        LaunchSource{home + "/Library/LaunchAgents", tr("User Launch Agents"), false, user},
        LaunchSource{paths.resolve("/Library/LaunchAgents"), tr("System Launch Agents"), true, user},
        LaunchSource{paths.resolve("/Library/LaunchDaemons"), tr("Launch Daemons"), true, "system"},
    };
}

// The system is reached through these callables, so backgroundGroups can also be run with a probe
// that gives prepared answers. They are called from parallel work there and must stand that.
LaunchdProbe LaunchdProbe::live() {
    LaunchdProbe probe;
    probe.loadState = LaunchJobInspector::loadState;
    probe.disabledOverrides = LaunchJobInspector::disabledOverrides;
    probe.signature = [](const std::string& path) {
        return CodeSignature::info(path, true, CodeSignature::Validation::signatureOnly);
    };
    return probe;
}

LaunchItemsScanner::LaunchItemsScanner() : LaunchItemsScanner(true) {}

// The capture functions are stored and not called here, so registrations and login items are not
// read until scan runs. Each member can be replaced before that to scan other sources.
LaunchItemsScanner::LaunchItemsScanner(bool include) : includeLoginItems(include) {
    captureLegacy = [] { return LegacyLoginList::capture(LegacyLoginList::Backend::live()); };
    captureInventory = [] { return BackgroundItemInventory::capture(); };
    sources = LaunchSource::standard;
    unitFolder = platform::UserUnits::folderOf;
    unitIsActive = platform::UserUnits::Manager::live().isActive;
}

CleanItem LaunchItemsScanner::unitRow(const platform::UserUnits::Unit& unit, std::optional<bool> active,
                                      const std::string& folder, const std::string& home) {
    std::vector<std::string> parts;
    if (unit.programMissing) parts.push_back(tr("Program is missing"));
    if (active) parts.push_back(*active ? tr("Running") : tr("Not running"));
    // The length test demands a name ahead of the ending: "backup.timer" starts on a schedule,
    // whereas "backup.service" starts at login.
    parts.push_back(unit.name.size() > 6 && unit.name.compare(unit.name.size() - 6, 6, ".timer") == 0
                        ? tr("Starts on a schedule")
                        : tr("Starts at login"));
    if (unit.program) {
        const std::string& program = *unit.program;
        // With the home folder "/home/u", "/home/u/bin/sync" is shown as "~/bin/sync". The added
        // slash keeps "/home/user2/sync" from being taken for a path inside it.
        parts.push_back(!home.empty() && program.starts_with(home + "/") ? "~" + program.substr(home.size()) : program);
    }
    if (!unit.own) parts.push_back(tr("Installed by a package"));
    std::string detail;
    for (const auto& part : parts) detail += (detail.empty() ? "" : " \u00B7 ") + part;

    CleanItem item;
    item.id = "unit:" + unit.name;
    item.name = unit.description;
    item.detail = detail;
    // The links are the item's paths because disabling takes them away and leaves the unit file in
    // place. Size, date and icon still describe the unit file.
    for (const auto& link : unit.links) item.paths.push_back(link.path);
    item.size = FileWalker::allocatedSize(unit.file);
    item.date = FileWalker::modificationDate(unit.file);
    item.icon = ItemIcons::File{unit.file};
    item.action = ItemActions::Custom{"disableUserUnit"};
    item.allowedRoot = folder;
    item.tags = {"background", "startupDisable", "userUnit"};
    // A state that could not be determined gets neither tag and no word in the detail, so it is
    // not mistaken for a stopped service.
    if (active) item.tags.insert(*active ? "launch:running" : "launch:notLoaded");
    if (unit.programMissing) item.tags.insert("launch:missingProgram");
    // Only a unit file of the user's own gets the choice to remove it; one installed by a package
    // can just be switched off.
    if (unit.own) {
        AlternateItemAction alternate;
        alternate.primaryTitle = tr("Disable");
        alternate.title = tr("Remove");
        alternate.action = ItemActions::Custom{"removeUserUnit"};
        alternate.explanation = tr("Stops the service and moves its unit file to the Trash.");
        alternate.tags = {"startupRemove"};
        item.alternateAction = alternate;
    }
    return item;
}

// Gives nothing, and not an empty group, when no unit is left, so the caller adds no heading
// without rows.
std::optional<CleanGroup> LaunchItemsScanner::unitGroup(
    const std::string& folder, const std::string& home, const IgnoreList& ignoreList,
    const std::function<std::optional<bool>(const std::string& unit, const std::string& folder)>& isActive) {
    concurrency::checkCancellation();
    std::vector<CleanItem> rows;
    for (const auto& unit : platform::UserUnits::enabled(folder, home)) {
        if (ignoreList.contains(unit.file)) continue;
        bool ignored = false;
        // Ignoring one link is enough to hide the unit, as ignoring its file is, since disabling
        // would touch the links together.
        for (const auto& link : unit.links) ignored = ignored || ignoreList.contains(link.path);
        if (ignored) continue;
        // Without a callable to ask, the state is left open and not reported as "Not running".
        rows.push_back(unitRow(unit, isActive ? isActive(unit.name, folder) : std::nullopt, folder, home));
    }
    if (rows.empty()) return std::nullopt;
    CleanGroup result = group(folder, tr("User Services"), "gearshape.2", std::move(rows));
    result.subtitle = folder;
    return result;
}

const CleanItem& LaunchItemsScanner::loginAccessItem() {
    // Built on the first call and shared afterwards, so its texts keep the language that was set
    // at that moment.
    static const CleanItem item = fixedItem(
        "authorize-legacy-login-items", tr("Allow Access to Login Items"),
        tr("The system asks once whether Sorvanto may read login items through System Events. Nothing is changed."),
        "lock.open", "authorizeLegacyLoginItems", false, {"loginAuthorization", "login"});
    return item;
}

// Turns registrations into rows that only lead to the system's settings: their action opens the
// place where the switch is, and no path is attached that a removal could act on.
std::vector<CleanItem> LaunchItemsScanner::managedItems(const BackgroundItemInventory::Snapshot& snapshot,
                                                        const IgnoreList& ignoreList) {
    using Kind = BackgroundItemInventory::Kind;
    std::vector<CleanItem> items;
    const auto uid = static_cast<std::int64_t>(::getuid());
    for (const auto& record : snapshot.records) {
        // A user sees their own records and the daemons of root. Root's agents and login items,
        // and the records of other users, are left out.
        if (!(record.uid == uid || (record.uid == 0 && record.kind == Kind::daemon))) continue;
        if (record.kind != Kind::loginItem && record.kind != Kind::agent && record.kind != Kind::daemon) continue;
        if (record.typeDescription.starts_with("legacy ")) continue;
        // The bundle identifier is preferred, with the record's identifier as fallback, and this
        // same text decides whether the item counts as the system's own.
        const std::string display = record.bundleIdentifier.value_or(record.identifier);
        if (display.starts_with("com.apple.")) continue;
        // The URL is compared with the ignore list only when it is a plain path; other forms are
        // not converted.
        if (record.url && record.url->starts_with("/") && ignoreList.contains(*record.url)) continue;
        CleanItem item;
        item.id = "managed-startup:" + std::to_string(record.uid) + ":" + record.uuid;
        item.name = record.name.value_or(record.bundleIdentifier.value_or(record.identifier));
        // A missing approval outranks the switch: a record that is enabled but not allowed reads
        // "Approval required".
        const std::string status = !record.allowed  ? tr("Approval required")
                                   : record.enabled ? tr("Enabled")
                                                    : tr("Disabled");
        item.detail = status + " \u00B7 " + display + " \u00B7 " + tr("Manage in Settings");
        item.icon = ItemIcons::Symbol{record.kind == Kind::loginItem ? "power" : "gearshape.2"};
        item.action = ItemActions::Custom{"manageStartupItems"};
        // This second tag is the one by which scan puts the row under login items or background
        // items.
        item.tags = {"managedStartup", record.kind == Kind::loginItem ? "managedLogin" : "managedBackground"};
        items.push_back(std::move(item));
    }
    return items;
}

// Needs no file access for an entry without a path: it gets a plain symbol and is not judged
// missing, since there is nothing to look for.
CleanItem LaunchItemsScanner::loginRow(const LegacyLoginItems::Entry& entry, const std::string& home) {
    CleanItem item;
    item.id = AppStartupItems::legacyEntryID(entry);
    item.name = entry.name;
    item.detail = entry.path;
    item.icon = entry.path.empty() ? ItemIcon(ItemIcons::Symbol{"power"}) : ItemIcon(ItemIcons::File{entry.path});
    item.action = ItemActions::Custom{"removeLoginItem"};
    // The whole entry travels with the row. The disableLegacy operation in install dereferences it
    // without a test, so a row with this action must have it set.
    item.legacyLoginItem = entry;
    item.tags = {"login", "startupDisable"};
    // Judged as Cleanup judges its broken login items, so the two screens never disagree.
    if (!entry.path.empty()) {
        const auto searchPath = BrokenDesktopStartup::Runtime::live().searchPath(home);
        if (std::holds_alternative<BrokenStartupItems::Missing>(
                BrokenDesktopStartup::programStatus(entry.path, home, searchPath))) {
            item.detail = tr("Program is missing") + " \u00B7 " + entry.path;
            item.tags.insert("launch:missingProgram");
        }
    }
    return item;
}

// Puts the detail together in a fixed order: who made the program or that it is missing, the state
// of the job, then the owning application or else the program's path. The facts about signature,
// state and override come from the caller.
CleanItem LaunchItemsScanner::row(const LaunchJobInspector::Job& job, const LaunchSource& source,
                                  const CodeSignatureInfo& signature, LaunchJobInspector::LoadState state,
                                  bool disabled, const std::string& home) {
    const std::string program = job.resolvedProgram.value_or(job.declaredProgram.value_or(""));
    // Only a resolved path that is gone counts as missing. A job whose program could not be
    // resolved is not called broken.
    const bool missing = job.resolvedProgram && !existsNoFollow(*job.resolvedProgram);
    std::vector<std::string> parts;
    if (missing) {
        // An Apple signature on a general tool says nothing about who made the job, so a job that
        // starts /bin/sh reads "Runs sh" and names no vendor.
        parts.push_back(tr("Program is missing"));
    } else if (signature.isApple && (program.starts_with("/bin/") || program.starts_with("/sbin/") ||
                                     program.starts_with("/usr/bin/") || program.starts_with("/usr/sbin/"))) {
        parts.push_back(tr("Runs ") + platform::PathText::lastComponent(program));
    } else if (auto vendor = signature.vendor()) {
        parts.push_back(*vendor);
    } else {
        parts.push_back(tr("Unknown developer"));
    }
    const std::string summary = LaunchJobInspector::statusSummary(state, disabled, job, source.domain == "system");
    if (!summary.empty()) parts.push_back(summary);
    const auto owner = LaunchJobInspector::owningApplication(job);
    if (owner) {
        std::string name = platform::PathText::lastComponent(owner->path);
        // Drops the ending, so "Example.app" becomes "Example". The test for a position above 0
        // keeps a name that merely begins with a dot from becoming empty.
        if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
        parts.push_back(owner->launchesApplication ? tr("Opens ") + name : tr("Helper of ") + name);
    } else if (!program.empty()) {
        parts.push_back(!home.empty() && program.starts_with(home) ? "~" + program.substr(home.size()) : program);
    }
    std::string detail;
    for (const auto& part : parts) detail += (detail.empty() ? "" : " \u00B7 ") + part;

    CleanItem item;
    item.id = "launch:" + job.plistPath;
    item.name = job.label;
    item.detail = detail;
    item.paths = {job.plistPath};
    item.size = FileWalker::allocatedSize(job.plistPath);
    item.date = FileWalker::modificationDate(job.plistPath);
    item.icon = ItemIcons::File{owner ? owner->path : job.plistPath};
    // The action name carries the domain and the rights needed, for instance
    // "disableLaunchItem|system|admin" for a daemon or "disableLaunchItem|gui/501|user" for a
    // user's own agent. The operations set up in install take the same two facts as parameters, so
    // the format must stay in step with whatever reads it.
    const std::string suffix = source.domain + "|" + (source.administrator ? "admin" : "user");
    item.action = ItemActions::Custom{"disableLaunchItem|" + suffix};
    item.requiresAdmin = source.administrator;
    // The item is tied to the folder it was found in, which is also the folder of its one path.
    item.allowedRoot = source.folder;
    item.tags = {"background", "startupDisable", "launch:" + LaunchJobInspector::toRaw(state)};
    if (disabled) item.tags.insert("launch:disabled");
    if (job.runAtLoad) item.tags.insert("launch:runAtLoad");
    if (job.keepAlive) item.tags.insert("launch:keepAlive");
    if (missing) item.tags.insert("launch:missingProgram");
    // Set when the path written in the launch file, once normalized, is not the one it resolved
    // to. A job that lacks either path gets no tag.
    if (job.resolvedProgram && job.declaredProgram &&
        SafetyGuard::normalize(*job.declaredProgram) != *job.resolvedProgram) {
        item.tags.insert("launch:symlinkProgram");
    }
    // The alternative uses the same suffix as the main action, so switching a row from Disable to
    // Remove keeps the domain and the rights.
    AlternateItemAction alternate;
    alternate.primaryTitle = tr("Disable");
    alternate.title = tr("Remove");
    alternate.action = ItemActions::Custom{"removeLaunchItem|" + suffix};
    alternate.explanation = source.administrator
                                ? tr("Stops the service and moves its launch file to the Trash. A privileged helper "
                                     "with the same name goes "
                                     "too, but only when it is signed by the same developer and nothing else uses it.")
                                : tr("Stops the service and moves its launch file to the Trash.");
    alternate.tags = {"startupRemove"};
    item.alternateAction = alternate;
    return item;
}

// Works through each folder in three steps: read the launch files, probe the jobs in parallel,
// then build rows in the order of the files. Folders that end up without rows give no group.
std::vector<CleanGroup> LaunchItemsScanner::backgroundGroups(const std::vector<LaunchSource>& sources,
                                                             const std::string& home, const IgnoreList& ignoreList,
                                                             const LaunchdProbe& probe) {
    std::map<std::string, std::map<std::string, bool>> overrides;
    std::vector<CleanGroup> groups;
    for (const auto& source : sources) {
        concurrency::checkCancellation();
        std::vector<LaunchJobInspector::Job> jobs;
        for (const auto& path : FileWalker::children(source.folder)) {
            if (path.size() < 6 || path.compare(path.size() - 6, 6, ".plist") != 0 || ignoreList.contains(path))
                continue;
            auto job = LaunchJobInspector::job(path);
            // Unreadable launch files and the system's own labels are dropped here, before any
            // signature or state is looked up for them.
            if (!job || job->label.starts_with("com.apple.")) continue;
            jobs.push_back(std::move(*job));
        }
        if (jobs.empty()) continue;
        // Asked once per domain and only when a folder has jobs to show; the second folder of the
        // same domain takes the answer from the map.
        if (overrides.count(source.domain) == 0) overrides[source.domain] = probe.disabledOverrides(source.domain);
        const auto& disabled = overrides[source.domain];
        // The results are matched to the jobs by position below, so probed[at] has to belong to
        // jobs[at]. The work only reads shared data and returns its own result, which is why it
        // needs no lock.
        const auto probed = ParallelWork::mapAsync(jobs, 6, [&](const LaunchJobInspector::Job& job) {
            Probed result;
            // A missing program has no signature to check, but the state of its job is still asked
            // for, since the row shows both.
            if (job.resolvedProgram && !job.resolvedProgram->empty() && existsNoFollow(*job.resolvedProgram)) {
                result.signature = probe.signature(*job.resolvedProgram);
            }
            result.state = probe.loadState(source.domain, job.label);
            return result;
        });
        std::vector<CleanItem> rows;
        for (std::size_t at = 0; at < jobs.size(); ++at) {
            const auto& job = jobs[at];
            const auto& facts = probed[at];
            // Hides a job only if its program has a valid Apple signature and also lies in one of
            // these folders. Either sign alone is not enough: a job that runs /bin/sh stays
            // listed, whatever its signature says.
            if (job.resolvedProgram && facts.signature.isApple && facts.signature.isValid &&
                (job.resolvedProgram->starts_with("/System/") || job.resolvedProgram->starts_with("/usr/libexec/") ||
                 job.resolvedProgram->starts_with("/Library/Apple/"))) {
                continue;
            }
            // A label without an entry among the overrides counts as not disabled.
            const auto flag = disabled.find(job.label);
            rows.push_back(
                row(job, source, facts.signature, facts.state, flag != disabled.end() && flag->second, home));
        }
        if (rows.empty()) continue;
        CleanGroup result = group(source.folder, source.title, "gearshape.2", std::move(rows));
        result.subtitle = source.folder;
        groups.push_back(std::move(result));
    }
    return groups;
}

// Adds sections in the order they are shown and leaves out those without rows. Where a reading has
// its own handler, a failure costs just that section and the scan goes on.
std::vector<CleanCategory> LaunchItemsScanner::scan(const ScanContext& context,
                                                    const ProgressCallback& progress) const {
    std::vector<CleanCategory> categories;
    // The rows for a failed reading get a single tag, so they appear once. It has to name a
    // section that this scan shows: with login items left out, "managedLogin" would be skipped and
    // the notice lost.
    const std::string managedTag = includeLoginItems ? "managedLogin" : "managedBackground";
    progress(ProgressUpdate{0.1, tr("Reading login items")});

    std::vector<CleanItem> managed;
    std::optional<std::string> inventoryError;
    try {
        managed = managedItems(captureInventory(), context.ignoreList);
    } catch (const concurrency::CancellationError&) {
        // Caught ahead of the general handler, which would otherwise turn a stopped scan into a
        // notice about unavailable registrations.
        throw;
    } catch (const std::exception& error) {
        // Reached, for one, when no fresh snapshot is stored: capture then throws and does not
        // prompt. The first row offers the reading with approval, the second the way to the
        // settings, and the error's text becomes the note of the section.
        managed = {
            fixedItem("authorize-startup-inventory", tr("Read Registrations"),
                      tr("Read login and background registrations with administrator approval. No registrations are "
                         "changed."),
                      "lock.doc", "authorizeStartupInventory", true, {"startupAuthorization", managedTag}),
            fixedItem("managed-startup-unavailable", tr("Login & Background Items"),
                      tr("Registration status unavailable — review in Settings"), "power", "manageStartupItems", false,
                      {"managedStartup", managedTag}),
        };
        inventoryError = error.what();
    }
    const std::pair<std::pair<const char*, std::string>, const char*> kinds[] = {
        {{"managedLoginItems", tr("Managed Login Items")}, "managedLogin"},
        {{"managedBackgroundItems", tr("Managed Background Items")}, "managedBackground"},
    };
    for (const auto& [identity, tag] : kinds) {
        // Managed login items are dropped here and not in managedItems, which knows nothing of the
        // includeLoginItems setting.
        if (std::string(tag) == "managedLogin" && !includeLoginItems) continue;
        std::vector<CleanItem> taken;
        for (const auto& item : managed) {
            if (tagged(item, tag)) taken.push_back(item);
        }
        if (taken.empty()) continue;
        categories.push_back(category(identity.first, identity.second, managedSummary(), "power",
                                      {group(identity.first, identity.second, "power", std::move(taken))},
                                      inventoryError.value_or(managedNote())));
    }

    if (includeLoginItems) {
        const std::string loginTitle = tr("Login Items");
        const std::string loginSummary = tr("Apps that open automatically when you log in.");
        // Tested before captureLegacy is called, because that call is what could bring up the
        // system's question. The user gets a row to choose instead, and the question comes only
        // when that row is run.
        if (legacyCaptureMayPrompt()) {
            categories.push_back(category(
                "loginItems", loginTitle, loginSummary, "power",
                {group("loginItems", loginTitle, "power", {loginAccessItem()})},
                tr("Login items are read through System Events, and the system asks once whether Sorvanto may do that. "
                   "Scans never ask on their own: choose Allow Access, then scan again.")));
        } else {
            std::vector<CleanItem> rows;
            std::optional<std::string> errorText;
            try {
                for (const auto& entry : captureLegacy()) rows.push_back(loginRow(entry, context.home));
                // Stored only after the whole list was read without an exception, so a refused
                // access is not remembered as granted. The operation authorizeLegacyLoginItems
                // sets the same key.
                platform::UserDefaults::standard().setBool("automation.systemEvents.granted", true);
            } catch (const concurrency::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                // Rows built before the failure are dropped, so an incomplete list is not shown as
                // if it were the whole.
                rows.clear();
                errorText = error.what();
            }
            // An empty list without an error adds no section; an error adds one with a single row
            // that leads to the settings and the error's text as its note.
            if (!rows.empty() || errorText) {
                if (rows.empty()) {
                    rows.push_back(fixedItem("legacy-login-unavailable", tr("Login Items"),
                                             tr("Registration status unavailable — review in Settings"), "power",
                                             "manageStartupItems", false, {"managedStartup", "managedLogin"}));
                }
                categories.push_back(category(
                    "loginItems", loginTitle, loginSummary, "power",
                    {group("loginItems", loginTitle, "power", std::move(rows))},
                    errorText.value_or(tr("Disabling an item saves its name, path and hidden setting so it can be "
                                          "re-enabled here. The app itself stays installed."))));
            }
        }
    }

    progress(ProgressUpdate{0.5, tr("Reading background services")});
    // This step has no handler of its own, so an exception from it, other than those dealt with
    // further down, ends the scan.
    auto groups = backgroundGroups(sources(context.home), context.home, context.ignoreList, launchd);
    // An empty unitFolder switches the user services off. Their group comes after those of the
    // launch folders.
    if (unitFolder) {
        if (auto units = unitGroup(unitFolder(context.home), context.home, context.ignoreList, unitIsActive)) {
            groups.push_back(std::move(*units));
        }
    }
    if (!groups.empty()) {
        // Each kind of item listed is told how it is switched off and what a re-enable checks.
        const auto anyItem = [&](bool units) {
            // Answers whether some listed row is a user unit, or with false whether some row is
            // not one, so the note explains just the kinds that are on the screen.
            return std::any_of(groups.begin(), groups.end(), [units](const CleanGroup& listed) {
                return std::any_of(listed.items.begin(), listed.items.end(),
                                   [units](const CleanItem& item) { return tagged(item, "userUnit") == units; });
            });
        };
        std::vector<std::string> sentences;
        if (anyItem(false)) {
            sentences.push_back(
                tr("Disable stops the service and keeps a copy of its launch file in Sorvanto's recovery folder; "
                   "Re-enable puts the copy back only while its contents and its program are unchanged. Switch an "
                   "item to Remove to move its launch file to the Trash instead."));
        }
        if (anyItem(true)) {
            sentences.push_back(
                tr("Disable switches a user service off through the user's service manager, which takes away its "
                   "links in the unit folder; the unit file stays where it is. Sorvanto records those links and a "
                   "checksum of the unit file, and Re-enable puts the links back only while the unit file is "
                   "unchanged and they lead to it. Remove moves a unit file of your own to the Trash."));
        }
        sentences.push_back(tr("The system's own services are not listed."));
        std::string note;
        for (const auto& sentence : sentences) note += (note.empty() ? "" : " ") + sentence;
        categories.push_back(category("backgroundItems", tr("Background Items"),
                                      tr("Helpers and services that run in the background."), "gearshape.2.fill",
                                      std::move(groups), note));
    }

    try {
        // Fetched in one call before the first section is added, so an error in the records
        // themselves leads to the notice below and not to half of the list.
        const auto items = StartupRecoveryActions::recoveryItems(context.home, includeLoginItems, store);
        const std::pair<std::pair<const char*, std::string>, const char*> disabledKinds[] = {
            {{"disabledLoginItems", tr("Disabled Login Items")}, "login"},
            {{"disabledBackgroundItems", tr("Disabled Background Items")}, "background"},
        };
        for (const auto& [identity, tag] : disabledKinds) {
            // The tag decides the section. An item with neither tag would not be shown here.
            std::vector<CleanItem> taken;
            for (const auto& item : items) {
                if (tagged(item, tag)) taken.push_back(item);
            }
            if (taken.empty()) continue;
            categories.push_back(category(
                identity.first, identity.second,
                tr("Saved startup settings and unfinished operations that can be recovered."),
                "arrow.uturn.backward.circle",
                {group(identity.first, identity.second, "arrow.uturn.backward.circle", std::move(taken))},
                tr("Re-enable restores the saved item without overwriting a changed launch file. Unfinished operations "
                   "retain their recovery record until verification succeeds.")));
        }
    } catch (const concurrency::CancellationError&) {
        // A cancelled scan is cancelled, not a problem with the recovery files.
        throw;
    } catch (const std::exception& error) {
        // Unreadable records must not go unnoticed, as they are what a re-enable works from. The
        // error's text is shown both on the row and as the summary of the section.
        const std::string text = error.what();
        CleanItem review = fixedItem("review-startup-recovery", tr("Review Recovery Files"), text, "folder",
                                     "reviewStartupRecovery", false, {"startupRecovery"});
        categories.push_back(category("startupRecoveryIssue", tr("Startup Recovery Needs Attention"), text,
                                      "exclamationmark.arrow.triangle.2.circlepath",
                                      {group("startupRecoveryIssue", tr("Review Recovery Files"), "folder", {review})},
                                      tr("Recovery records were kept. No saved files were overwritten or removed.")));
    }
    // Reached only when the scan ran to its end; a cancelled one never reports 1.0.
    progress(ProgressUpdate{1.0, std::nullopt});
    return categories;
}

namespace StartupItems {

// Registers what other modules call later, and reads nothing itself. The scanner has to be
// registered before the Performance record is built, or its scans would lack the startup items.
void install() {
    // A factory is handed over, so each call makes a scanner of its own, with login items
    // included.
    PerformanceDefinition::installStartupScanner([] { return std::make_shared<LaunchItemsScanner>(true); });
    // The uninstaller, the update run and the malware scan read the same inventory.
    AppActions::installStartupCapture([] { return BackgroundItemInventory::capture(); });
    // Each operation passes the live set of system calls to StartupRecoveryActions. They are
    // functions of their own, so the actions code needs no knowledge of the startup sources.
    PerformanceActions::StartupOperations operations;
    // The reading is done for its side effect, the system's question, and its result is dropped.
    // If it throws, the key stays unset and the next scan does not take access for granted.
    operations.authorizeLegacyLoginItems = [](const PerformOptions&) {
        LegacyLoginList::capture(LegacyLoginList::Backend::live());
        platform::UserDefaults::standard().setBool("automation.systemEvents.granted", true);
    };
    // Stores the snapshot that the scanner's capture looks for, so a scan within the next 300 s
    // finds the registrations without a further prompt.
    operations.authorizeStartupInventory = [](const PerformOptions&) { BackgroundItemInventory::readRegistrations(); };
    operations.disableLegacy = [](const CleanItem& item, const PerformOptions& options) {
        StartupRecoveryActions::disableLegacy(*item.legacyLoginItem, options, nullptr,
                                              StartupRecoveryActions::Operations::live());
    };
    operations.enable = [](const std::string& id, const PerformOptions& options) {
        StartupRecoveryActions::enable(id, options, nullptr, StartupRecoveryActions::Operations::live());
    };
    operations.disableLaunch = [](const CleanItem& item, const std::string& domain, bool administrator,
                                  const PerformOptions& options) {
        StartupRecoveryActions::disableLaunch(item, domain, administrator, options, nullptr,
                                              StartupRecoveryActions::Operations::live());
    };
    operations.removeLaunch = [](const CleanItem& item, const std::string& domain, bool administrator,
                                 const PerformOptions& options) {
        // Keeping the helper is not treated as a failure: the operation ends normally, and the
        // note, filed under the item's id, names the helper with the reason in parentheses, which
        // are empty if none was given.
        const auto removal = StartupRecoveryActions::removeLaunch(item, domain, administrator, options, nullptr,
                                                                  StartupRecoveryActions::Operations::live());
        // The launch item is gone either way; a kept helper is worth a word in the run's log.
        if (removal.keptHelper) {
            AppActionNotes::add(tr("The privileged helper was kept: ") + *removal.keptHelper + " (" +
                                    removal.helperFailure.value_or("") + ")",
                                item.id);
        }
    };
    operations.disableUnit = [](const CleanItem& item, const PerformOptions& options) {
        StartupRecoveryActions::disableUnit(item, options, nullptr, StartupRecoveryActions::Operations::live());
    };
    operations.removeUnit = [](const CleanItem& item, const PerformOptions& options) {
        StartupRecoveryActions::removeUnit(item, options, nullptr, StartupRecoveryActions::Operations::live());
    };
    // Handed over last, once each operation has been assigned; the struct is moved from and must
    // not be used afterwards.
    PerformanceActions::installStartupOperations(std::move(operations));
}

}  // namespace StartupItems

}  // namespace sorvanto
