/*
 * Supplies made-up applications for showing the running-apps sheet without touching real
 * processes. One fixed table feeds everything: runtime() answers the gate's questions from it,
 * while requirements() and blockers() describe the same applications as the two kinds of input.
 * The callbacks find an application again by its pid, so pids in the table must be unique. The one
 * thing that changes over time is the listing, which drops the browser after a while.
 */
#include "ui/sheets/RunningAppsSheetDemo.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace sorvanto::RunningAppsSheetDemo {

namespace {

struct DemoApp {
    const char* id;
    const char* name;
    const char* path;
    pid_t pid;
    bool own;
    // Whether a polite quit request is reported as accepted. Notes refuses it but, being the
    // user's own, accepts a forced one.
    bool accepts;
    // Empty means that the probe has no answer, which the row status treats as responding. Mail
    // has false and so reads "Not responding".
    std::optional<bool> responding;
};

const std::vector<DemoApp>& apps() {
    static const std::vector<DemoApp> list{
        {"com.example.Browser", "Browser", "/Applications/Browser.app", 40101, true, true, std::nullopt},
        {"com.example.Notes", "Notes", "/Applications/Notes.app", 40102, true, false, true},
        {"com.example.Mail", "Mail", "/Applications/Mail.app", 40103, true, true, false},
        {"com.example.SyncAgent", "Sync Agent", "/Library/Sync/Sync Agent.app", 40104, false, true, std::nullopt},
    };
    return list;
}

// The pointer refers to the static table, so it stays valid after the call. A pid outside the
// table gives null, which the callers check.
const DemoApp* find(const RunningProcess& process) {
    for (const auto& app : apps()) {
        if (app.pid == process.pid) return &app;
    }
    return nullptr;
}

}  // namespace

RunningAppsGate::Runtime runtime() {
    RunningAppsGate::Runtime runtime;
    // The browser closes by itself a second after the first listing.
    struct FirstListing {
        std::mutex mutex;
        std::optional<std::chrono::steady_clock::time_point> at;
    };
    // Shared because a mutex cannot be copied: copies of the lambda then use one clock, while each
    // call of runtime() starts a new one.
    auto first = std::make_shared<FirstListing>();
    runtime.applications = [first] {
        const auto now = std::chrono::steady_clock::now();
        bool browserGone = false;
        {
            // Guards the first-listing time in case listings are asked for from several threads.
            std::lock_guard lock(first->mutex);
            if (!first->at) first->at = now;
            // Measured from the first listing, not from the creation of the runtime. A listing 0.4
            // s later still has the browser, one 1.2 s later does not.
            browserGone = now - *first->at > std::chrono::seconds(1);
        }
        std::vector<RunningProcess> list;
        for (const auto& app : apps()) {
            // The id is a C string, so it is wrapped to compare text and not addresses.
            if (browserGone && std::string(app.id) == "com.example.Browser") continue;
            RunningProcess process;
            process.pid = app.pid;
            // Derived from the pid so that an application keeps the same start time in every
            // listing; Browser gets 1700000000040101.
            process.startTime = 1'700'000'000'000'000ULL + static_cast<std::uint64_t>(app.pid);
            process.name = app.name;
            process.bundleIdentifier = app.id;
            process.bundlePath = app.path;
            // For Notes this gives /Applications/Notes.app/Contents/MacOS/Notes.
            process.executablePath = std::string(app.path) + "/Contents/MacOS/" + app.name;
            process.isApplication = true;
            process.isOwnedByUser = app.own;
            list.push_back(process);
        }
        return list;
    };
    runtime.processes = [] { return std::vector<RunningProcess>{}; };
    runtime.terminate = [](const RunningProcess& process) {
        const DemoApp* app = find(process);
        // Only reports whether the request is taken; the application is not removed from the
        // listing by it.
        return app && app->own && app->accepts;
    };
    runtime.forceTerminate = [](const RunningProcess& process) {
        const DemoApp* app = find(process);
        return app && app->own;
    };
    runtime.isRunning = [](const RunningProcess& process) { return find(process) != nullptr; };
    runtime.isResponding = [](const RunningProcess& process) -> std::optional<bool> {
        const DemoApp* app = find(process);
        return app ? app->responding : std::nullopt;
    };
    return runtime;
}

std::vector<RunningAppsRequirement> requirements() {
    std::vector<RunningAppsRequirement> list;
    // Includes Sync Agent, which belongs to another user, so the sheet also has a row that cannot
    // be quit.
    for (const auto& app : apps()) {
        RunningAppsRequirement requirement;
        requirement.id = app.id;
        requirement.name = app.name;
        requirement.bundleIdentifiers = {app.id};
        requirement.bundlePaths = {app.path};
        list.push_back(requirement);
    }
    return list;
}

std::vector<CleaningAppsGate::Blocker> blockers() {
    std::vector<CleaningAppsGate::Blocker> list;
    int item = 1;
    for (const auto& app : apps()) {
        // Applications of other users are left out before the item number advances, so the ids run
        // without gaps: Browser has demo-item-1, Notes demo-item-2 and Mail demo-item-3.
        if (!app.own) continue;
        CleaningAppsGate::Blocker blocker;
        blocker.bundleID = app.id;
        blocker.name = app.name;
        blocker.bundlePath = app.path;
        blocker.processIdentifiers = {app.pid};
        blocker.itemIDs = {"demo-item-" + std::to_string(item++)};
        blocker.canQuit = true;
        list.push_back(blocker);
    }
    return list;
}

}  // namespace sorvanto::RunningAppsSheetDemo
