#include "cleaning/RunningAppsGate.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "cleaning/CleanupPreflight.h"
#include "platform/LocalizedText.h"
#include "cleaning/ProcessTable.h"
#include "model/SafetyGuard.h"
#include "platform/AppImages.h"
#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::RunningAppsGate {

namespace {

namespace PathText = platform::PathText;

bool atOrInside(const std::string& path, const std::string& root) {
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

bool atOrInsideAny(const std::string& path, const std::vector<std::string>& roots) {
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) { return atOrInside(path, root); });
}

// Resolved forms of paths, computed at most once per path within one blocking call.
class ResolvedPaths {
public:
    const std::string& operator()(const std::string& path) {
        auto found = memo_.find(path);
        if (found == memo_.end()) found = memo_.emplace(path, SafetyGuard::resolveFully(path)).first;
        return found->second;
    }

private:
    std::map<std::string, std::string> memo_;
};

void fillFromKernel(RunningProcess& process, uid_t user) {
    if (auto info = ProcessTable::info(process.pid)) {
        process.startTime = info->startTime;
        process.isOwnedByUser = ProcessTable::isOwnedBy(*info, user);
    }
}

bool signalProcess(const RunningProcess& process, int signal) {
    if (!process.isOwnedByUser) return false;
    if (!isRunning(process)) return false;
    // An application is asked only while the pid still runs as that application.
    if (process.isApplication) {
        if (!ProcessTable::application(process.pid)) return false;
    }
    return ProcessTable::sendSignal(process.pid, process.startTime, signal);
}

}  // namespace

Failure Failure::stillRunning(const std::string& name) {
    return Failure(Kind::stillRunning, name, localizedText("%@ is still running. Quit it, then try again.", {name}));
}

Failure Failure::skipped(const std::string& name) {
    return Failure(Kind::skipped, name, localizedText("Skipped because %@ is still open.", {name}));
}

std::vector<RunningProcess> runningApplications() {
    const uid_t user = ::getuid();
    const auto listed = ProcessTable::runningApplications();
    if (!listed) throw CleanupPreflight::Failure::unreadable(CleanupPreflight::kRunningProcessState);
    std::vector<RunningProcess> applications;
    for (const auto& application : *listed) {
        const auto bundle = ProcessTable::describe(application);
        RunningProcess process;
        process.pid = application.pid;
        process.bundlePath = application.bundlePath;
        if (bundle.name) {
            process.name = *bundle.name;
        } else {
            const std::string file = PathText::lastComponent(application.bundlePath);
            const std::string extension = PathText::pathExtension(file);
            process.name = extension.empty() ? file : file.substr(0, file.size() - extension.size() - 1);
        }
        process.bundleIdentifier = bundle.bundleID;
        process.executablePath = application.executablePath;
        process.appImage = application.appImage;
        process.isApplication = true;
        fillFromKernel(process, user);
        applications.push_back(std::move(process));
    }
    return applications;
}

std::vector<RunningProcess> runningProcesses() {
    concurrency::checkCancellation();
    const auto ids = ProcessTable::listProcessIDs();
    if (!ids) throw CleanupPreflight::Failure::unreadable(CleanupPreflight::kRunningProcessState);
    const uid_t user = ::getuid();
    std::vector<RunningProcess> processes;
    std::vector<std::string> executables;
    for (pid_t pid : *ids) {
        if (pid <= 0) continue;
        auto executable = ProcessTable::executablePath(pid);
        if (!executable) continue;
        RunningProcess process;
        process.pid = pid;
        process.name = PathText::lastComponent(*executable);
        executables.push_back(*executable);
        process.executablePath = std::move(*executable);
        fillFromKernel(process, user);
        processes.push_back(std::move(process));
    }
    if (const auto mounts = platform::MountTable::current()) {
        const auto images = platform::AppImages::Running::of(*mounts, executables);
        for (auto& process : processes) process.appImage = images.imageOf(*process.executablePath);
    }
    return processes;
}

bool terminate(const RunningProcess& process) { return signalProcess(process, SIGTERM); }

bool forceTerminate(const RunningProcess& process) { return signalProcess(process, SIGKILL); }

bool isRunning(const RunningProcess& process) { return ProcessTable::isSameProcess(process.pid, process.startTime); }

std::optional<bool> isResponding(const RunningProcess&) { return std::nullopt; }

std::vector<RunningAppGroup> blocking(const std::vector<RunningAppsRequirement>& requirements, const Runtime& runtime) {
    concurrency::checkCancellation();
    if (requirements.empty()) return {};
    const pid_t self = ::getpid();

    auto applications = runtime.applications();
    auto processes = runtime.processes();
    std::erase_if(applications, [&](const RunningProcess& p) { return p.pid == self; });
    std::erase_if(processes, [&](const RunningProcess& p) { return p.pid == self; });

    ResolvedPaths resolved;
    std::set<pid_t> claimed;
    std::vector<RunningAppGroup> groups;
    for (const auto& requirement : requirements) {
        concurrency::checkCancellation();
        std::vector<std::string> roots;
        for (const auto& path : requirement.bundlePaths) roots.push_back(SafetyGuard::resolveFully(path));

        // A process run from an AppImage lies, for the requirement, where its image lies.
        auto placedInside = [&](const RunningProcess& process) {
            return (process.executablePath && atOrInsideAny(resolved(*process.executablePath), roots)) ||
                   (process.appImage && atOrInsideAny(resolved(*process.appImage), roots));
        };
        std::vector<RunningProcess> matched;
        std::set<std::string> images;
        for (const auto& application : applications) {
            if (claimed.count(application.pid)) continue;
            const bool idMatch =
                application.bundleIdentifier && requirement.bundleIdentifiers.count(*application.bundleIdentifier);
            bool matches = idMatch;
            if (requirement.includesNestedProcesses) {
                matches = matches ||
                          (application.bundlePath && atOrInsideAny(resolved(*application.bundlePath), roots)) ||
                          placedInside(application);
            } else if (!matches && application.bundlePath) {
                const std::string& bundle = resolved(*application.bundlePath);
                matches = std::find(roots.begin(), roots.end(), bundle) != roots.end();
            }
            if (!matches) continue;
            matched.push_back(application);
            claimed.insert(application.pid);
            if (application.appImage) images.insert(*application.appImage);
        }
        for (const auto& process : processes) {
            if (claimed.count(process.pid)) continue;
            // An AppImage application's other processes are its own: the runtime serving its
            // mount and whatever else runs from there. They are listed with it, so that the
            // action waits for them too, but a quit addresses the application alone.
            const bool sameImage = process.appImage && images.count(*process.appImage);
            if (!sameImage && !(requirement.includesNestedProcesses && placedInside(process))) continue;
            matched.push_back(process);
            claimed.insert(process.pid);
        }
        if (matched.empty()) continue;

        std::sort(matched.begin(), matched.end(), [](const RunningProcess& a, const RunningProcess& b) {
            if (a.isApplication != b.isApplication) return a.isApplication;
            return a.pid < b.pid;
        });
        RunningAppGroup group;
        group.id = requirement.id;
        group.name = requirement.name;
        if (!requirement.bundlePaths.empty()) group.iconPath = *requirement.bundlePaths.begin();
        group.processes = std::move(matched);
        groups.push_back(std::move(group));
    }
    return groups;
}

std::set<std::string> resolve(const std::vector<RunningAppsRequirement>& requirements,
                              const std::optional<std::string>& title, const std::string& reason,
                              const Presenter& presenter, const Runtime& runtime) {
    const auto groups = blocking(requirements, runtime);
    if (groups.empty()) return {};

    Request request;
    request.title = title ? *title : tr("Quit Applications to Continue");
    request.reason = reason;
    request.requirements = requirements;
    request.groups = groups;
    const Decision decision = presenter.present(request, runtime);
    concurrency::checkCancellation();

    if (std::holds_alternative<Decisions::Cancel>(decision)) throw concurrency::CancellationError();
    if (std::holds_alternative<Decisions::Unavailable>(decision)) throw Failure::stillRunning(groups.front().name);

    const auto& chosen = std::get<Decisions::Proceed>(decision).skipped;
    std::set<std::string> skipped;
    std::vector<RunningAppsRequirement> remaining;
    for (const auto& requirement : requirements) {
        if (chosen.count(requirement.id)) {
            skipped.insert(requirement.id);
        } else {
            remaining.push_back(requirement);
        }
    }
    const auto still = blocking(remaining, runtime);
    if (!still.empty()) throw Failure::stillRunning(still.front().name);
    return skipped;
}

}  // namespace sorvanto::RunningAppsGate
