/*
 * Keeps one mutex-guarded list of fake applications and exposes it to the gate through callbacks
 * that read and change that list. A test adds applications, hands the gate the runtime, then ends
 * applications itself or lets quit requests remove them. Quit and force-quit requests that succeed
 * are logged by bundle identifier, so a test can check which were made and in what order.
 */
#pragma once
// What the sheet tests share: a GUI application made once, and a scripted runtime of the
// running-apps gate whose applications the test makes quit (or not), with a record of what was
// asked of it.

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cleaning/RunningAppsGate.h"

namespace sorvanto::testsupport {

inline void ensureGuiApplication() {
    // QGuiApplication keeps references to argc and argv, so they must outlive it; statics do. An
    // instance that already exists is left in place.
    static int argc = 1;
    static char name[] = "ui_sheets_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = QCoreApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)application;
}

// Applications that run until the test (or an accepted quit, when `quitsOnTerminate`) ends them.
class ScriptedApps {
public:
    struct App {
        std::string bundleID;
        std::string name;
        std::string bundlePath;
        // Callbacks find an application by this value alone, so each one added needs its own; with
        // duplicates, the first added is used.
        pid_t pid = 0;
        bool ownedByUser = true;
        bool acceptsQuit = true;
        bool quitsOnTerminate = false;
        std::optional<bool> responding;
    };

    void add(App app) {
        std::lock_guard lock(mutex_);
        apps_.push_back(std::move(app));
    }
    void end(const std::string& bundleID) {
        std::lock_guard lock(mutex_);
        apps_.erase(std::remove_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.bundleID == bundleID; }),
                    apps_.end());
    }
    // Atomic rather than locked, because the listing callbacks read it before taking the mutex.
    void failListing(bool fail) { failListing_ = fail; }

    std::vector<std::string> terminated() const {
        std::lock_guard lock(mutex_);
        return terminated_;
    }
    std::vector<std::string> forceTerminated() const {
        std::lock_guard lock(mutex_);
        return forceTerminated_;
    }

    // The callbacks capture this, so the object must outlive the returned runtime and its copies.
    RunningAppsGate::Runtime runtime() {
        RunningAppsGate::Runtime runtime;
        runtime.applications = [this] {
            if (failListing_) throw std::runtime_error("unreadable");
            std::lock_guard lock(mutex_);
            std::vector<RunningProcess> list;
            for (const auto& app : apps_) list.push_back(process(app));
            return list;
        };
        runtime.processes = [this] {
            if (failListing_) throw std::runtime_error("unreadable");
            // Always empty: scripted applications show up only through the applications callback.
            return std::vector<RunningProcess>{};
        };
        runtime.terminate = [this](const RunningProcess& p) {
            std::lock_guard lock(mutex_);
            auto app = find(p.pid);
            // A refused quit returns false and is not logged.
            if (app == apps_.end() || !app->acceptsQuit) return false;
            terminated_.push_back(app->bundleID);
            // The identifier is logged first because erase invalidates the iterator. Without
            // quitsOnTerminate, the request succeeds but the application keeps running until end()
            // or a forced quit.
            if (app->quitsOnTerminate) apps_.erase(app);
            return true;
        };
        runtime.forceTerminate = [this](const RunningProcess& p) {
            std::lock_guard lock(mutex_);
            auto app = find(p.pid);
            // acceptsQuit is not consulted here, so an application that refuses a normal quit can
            // still be forced.
            if (app == apps_.end()) return false;
            forceTerminated_.push_back(app->bundleID);
            apps_.erase(app);
            return true;
        };
        runtime.isRunning = [this](const RunningProcess& p) {
            std::lock_guard lock(mutex_);
            return find(p.pid) != apps_.end();
        };
        runtime.isResponding = [this](const RunningProcess& p) -> std::optional<bool> {
            std::lock_guard lock(mutex_);
            auto app = find(p.pid);
            // No value means either that the application is gone or that its responding field was
            // left unset.
            return app == apps_.end() ? std::nullopt : app->responding;
        };
        return runtime;
    }

    // The requirement that matches one app by bundle identifier, as the quit sheet builds it.
    static RunningAppsRequirement requirement(const App& app) {
        RunningAppsRequirement r;
        r.id = app.bundleID;
        r.name = app.name;
        r.bundleIdentifiers = {app.bundleID};
        r.bundlePaths = {app.bundlePath};
        return r;
    }

    static RunningProcess process(const App& app) {
        RunningProcess p;
        p.pid = app.pid;
        // Derived from the pid so that repeated listings agree: pid 42 gives 1042.
        p.startTime = 1000 + static_cast<std::uint64_t>(app.pid);
        p.name = app.name;
        p.bundleIdentifier = app.bundleID;
        p.bundlePath = app.bundlePath;
        p.executablePath = app.bundlePath + "/Contents/MacOS/" + app.name;
        p.isApplication = true;
        p.isOwnedByUser = app.ownedByUser;
        return p;
    }

private:
    // Call with mutex_ held, and use the iterator before apps_ changes or the lock is released.
    std::vector<App>::iterator find(pid_t pid) {
        return std::find_if(apps_.begin(), apps_.end(), [&](const App& a) { return a.pid == pid; });
    }

    mutable std::mutex mutex_;
    std::vector<App> apps_;
    std::vector<std::string> terminated_;
    std::vector<std::string> forceTerminated_;
    std::atomic<bool> failListing_{false};
};

}  // namespace sorvanto::testsupport
