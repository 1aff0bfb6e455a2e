// Which applications own an item's files, and the check that none of them, nor a Gradle build
// or an Xcode build that uses them, runs while the item is removed.

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/Browsers.h"
#include "cleaning/CleanupPreflight.h"
#include "cleaning/ProcessTable.h"
#include "model/AppLookup.h"
#include "model/SafetyGuard.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"

namespace sorvanto::CleanupPreflight {

namespace {

constexpr double kProcessCommandsTimeLimit = 10;

// A resolved path equal to an owner bundle or inside it, but not inside its developer tools.
bool insideOwner(const std::string& resolved, const std::string& owner) {
    if (resolved == owner) return true;
    return resolved.starts_with(owner + "/") && !resolved.starts_with(owner + "/Contents/Developer/");
}

bool insideAnyOwner(const std::string& resolved, const Owners& owners) {
    return std::any_of(owners.applicationPaths.begin(), owners.applicationPaths.end(),
                       [&](const std::string& owner) { return insideOwner(resolved, owner); });
}

std::string trimmedOfSpacesAndTabs(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool isXcodeBuild(const std::string& commandLine) {
    const std::string line = trimmedOfSpacesAndTabs(commandLine);
    return line == "xcodebuild" || line.starts_with("xcodebuild ") || line.ends_with("/xcodebuild") ||
           line.find("/xcodebuild ") != std::string::npos;
}

bool isGradleProcess(const std::string& commandLine) {
    return commandLine.find("org.gradle.launcher.daemon.bootstrap.GradleDaemon") != std::string::npos ||
           commandLine.find("org.gradle.launcher.GradleMain") != std::string::npos;
}

// The running applications described at the last listing, by pid, with the start time that
// identifies the process. Replaced whole by every listing; read and replaced under the lock
// only, never while the process table is read.
struct Described {
    std::uint64_t started = 0;
    RunningApplication details;
};
std::mutex describedMutex;
std::map<pid_t, Described> describedApplications;

}  // namespace

Owners owners(const CleanItem& item, const std::set<std::string>& additionalBundleIDs, const PerformOptions& options) {
    std::set<std::string> ids = item.runningApplicationBundleIDs;
    ids.insert(additionalBundleIDs.begin(), additionalBundleIDs.end());
    if (item.application) {
        if (!item.application->bundleID.empty()) ids.insert(item.application->bundleID);
        for (const auto& id : item.application->relatedBundleIDs) {
            if (!id.empty()) ids.insert(id);
        }
    }

    // A folder directly in a Caches folder is named after the application that keeps it.
    const std::string cacheRoots[] = {options.home + "/Library/Caches",
                                      platform::SystemPaths::current().resolve("/Library/Caches")};
    for (const auto& path : item.paths) {
        for (const auto& root : cacheRoots) {
            const std::string prefix = root + "/";
            if (!path.starts_with(prefix)) continue;
            const std::size_t end = path.find('/', prefix.size());
            const std::string component =
                path.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
            if (component.empty()) continue;
            ids.insert(component);
            const auto browsers = CleaningAppsGate::browsers(prefix + component);
            ids.insert(browsers.begin(), browsers.end());
        }
    }

    if (removesWhileAppRuns(item))
        std::erase_if(ids, [](const std::string& id) { return !CleaningAppsGate::isBrowser(id); });

    std::set<std::string> applications;
    for (const auto& path : item.paths) {
        if (path.ends_with(".app")) applications.insert(path);
    }
    if (item.application) applications.insert(item.application->path);
    for (const auto& id : ids) {
        if (auto app = AppLookup::app(id)) applications.insert(app->path);
    }

    Owners result;
    result.bundleIDs = std::move(ids);
    std::set<std::string> resolved;
    for (const auto& path : applications) resolved.insert(SafetyGuard::resolveFully(path));
    result.applicationPaths.assign(resolved.begin(), resolved.end());
    return result;
}

bool owns(const RunningApplication& application, const Owners& owners) {
    const bool byIdentifier = application.bundleID && owners.bundleIDs.count(*application.bundleID) > 0;
    for (const auto* path : {&application.path, &application.executablePath, &application.appImage}) {
        if (!*path) continue;
        if (insideAnyOwner(SafetyGuard::resolveFully(**path), owners)) return true;
    }
    return byIdentifier;
}

void requireApplicationsStopped(const CleanItem& item, const std::set<std::string>& additionalBundleIDs,
                                const PerformOptions& options, const Runtime& runtime) {
    concurrency::checkCancellation();
    const Owners itemOwners = owners(item, additionalBundleIDs, options);

    if (!itemOwners.bundleIDs.empty() || !itemOwners.applicationPaths.empty()) {
        for (const auto& application : runtime.applications()) {
            if (!owns(application, itemOwners)) continue;
            throw Failure::activeApplication(application.name       ? *application.name
                                             : application.bundleID ? *application.bundleID
                                                                    : item.name);
        }
        if (!itemOwners.applicationPaths.empty()) {
            for (const auto& executable : runtime.processExecutables()) {
                if (!insideAnyOwner(SafetyGuard::resolveFully(executable), itemOwners)) continue;
                throw Failure::activeApplication(item.application ? item.application->name : item.name);
            }
        }
        // A browser that runs unrecognised (from a folder of its own, on another session's
        // program) still holds its profile's lock.
        const auto browser = std::find_if(itemOwners.bundleIDs.begin(), itemOwners.bundleIDs.end(),
                                          [](const std::string& id) { return CleaningAppsGate::isBrowser(id); });
        if (browser != itemOwners.bundleIDs.end()) {
            if (detail::profileHolder(item, options, runtime)) {
                const auto known = platform::Browsers::forBundleID(*browser);
                throw Failure::activeApplication(known ? known->name : *browser);
            }
        }
    }

    if (detail::isGradle(item, options)) {
        const auto commands = runtime.processCommands();
        if (std::any_of(commands.begin(), commands.end(), isGradleProcess)) throw Failure::activeGradle();
    }
    if (item.tags.count("cache-policy:derivedData")) {
        const auto commands = runtime.processCommands();
        if (std::any_of(commands.begin(), commands.end(), isXcodeBuild)) throw Failure::activeXcodeBuild();
    }
    concurrency::checkCancellation();
}

namespace detail {

std::optional<platform::BrowserProfileLock::Holder> profileHolder(const CleanItem& item, const PerformOptions& options,
                                                                  const Runtime& runtime) {
    if (!runtime.profileHolder) return std::nullopt;
    std::string root = item.allowedRoot ? SafetyGuard::normalize(*item.allowedRoot) : options.home;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root.empty() || root == "/") return std::nullopt;
    std::set<std::string> asked;
    for (const auto& path : item.paths) {
        std::string folder = SafetyGuard::normalize(path);
        for (;;) {
            const auto slash = folder.rfind('/');
            if (slash == std::string::npos || slash == 0) break;
            folder.resize(slash);
            if (!folder.starts_with(root + "/") && folder != root) break;
            if (!asked.insert(folder).second) break;
            concurrency::checkCancellation();
            if (auto holder = runtime.profileHolder(folder)) return holder;
        }
    }
    return std::nullopt;
}

}  // namespace detail

std::vector<RunningApplication> runningApplications() {
    const auto listed = ProcessTable::runningApplications();
    // Without a process table nothing can be said about what runs; an empty answer would
    // let every owner check pass.
    if (!listed) throw Failure::unreadable(kRunningProcessState);

    std::map<pid_t, Described> previous;
    {
        std::lock_guard lock(describedMutex);
        previous = describedApplications;
    }
    std::map<pid_t, Described> table;
    std::vector<RunningApplication> applications;
    applications.reserve(listed->size());
    for (const auto& process : *listed) {
        const auto info = ProcessTable::info(process.pid);
        if (info) {
            const auto known = previous.find(process.pid);
            if (known != previous.end() && known->second.started == info->startTime) {
                table.emplace(process.pid, known->second);
                applications.push_back(known->second.details);
                continue;
            }
        }
        const auto bundle = ProcessTable::describe(process);
        RunningApplication application;
        application.bundleID = bundle.bundleID;
        application.path = process.bundlePath;
        application.executablePath = process.executablePath;
        application.name = bundle.name;
        application.processIdentifier = process.pid;
        application.isForegroundApp = bundle.isForeground;
        application.appImage = process.appImage;
        if (info) table.emplace(process.pid, Described{info->startTime, application});
        applications.push_back(std::move(application));
    }
    {
        std::lock_guard lock(describedMutex);
        describedApplications = std::move(table);
    }
    return applications;
}

std::vector<std::string> processExecutables() {
    concurrency::checkCancellation();
    const auto ids = ProcessTable::listProcessIDs();
    if (!ids) throw Failure::unreadable(kRunningProcessState);
    std::vector<std::string> paths;
    for (pid_t pid : *ids) {
        if (pid <= 0) continue;
        concurrency::checkCancellation();
        if (auto path = ProcessTable::executablePath(pid)) paths.push_back(std::move(*path));
    }
    return paths;
}

std::vector<std::string> processCommands() {
    // Two "w"s: the full command line, however wide, whatever the environment says of columns.
    const auto result = CommandRunner::run("/bin/ps", {"-axwwo", "args="}, kProcessCommandsTimeLimit);
    if (result.status != 0) throw Failure::unreadable(kGradleProcessState);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < result.output.size()) {
        std::size_t end = result.output.find('\n', start);
        if (end == std::string::npos) end = result.output.size();
        if (end > start) lines.push_back(result.output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace sorvanto::CleanupPreflight
