/*
 * Works out which running applications hold files of the items about to be cleaned, and keeps the
 * process-wide hook that is asked about them. For each item that takes part, CleanupPreflight
 * names the owners, running processes are matched against them, and a background match is traced
 * to the foreground application enclosing it. Matches merge into one pending entry per application
 * and then become Blocker values. The hook slot is the one piece of mutable state that outlives a
 * call, and it has its own lock.
 */
#include "cleaning/CleaningAppsBlockers.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "model/SafetyGuard.h"

namespace sorvanto::CleaningAppsGate {
namespace {

struct HookSlot {
    std::mutex lock;
    std::optional<QuitHook> hook;
};

HookSlot& slot() {
    // Never deleted, so the mutex and the hook stay valid even while static destructors run at
    // exit.
    static HookSlot* const instance = new HookSlot();
    return *instance;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A custom action takes part only when its actionID is in gatedCustomActions; items of other kinds
// never produce a blocker.
bool takesPart(const CleanItem& item) {
    if (std::holds_alternative<ItemActions::Remove>(item.action)) return true;
    if (const auto* custom = std::get_if<ItemActions::Custom>(&item.action)) {
        return gatedCustomActions().count(custom->actionID) > 0;
    }
    return false;
}

// The app is a copy of the first candidate seen under a key. Later candidates with that key add
// only pids and item ids, so name, path and canQuit come from the first.
struct Pending {
    CleanupPreflight::RunningApplication app;
    std::vector<pid_t> pids;
    std::vector<std::string> items;
};

}  // namespace

std::optional<QuitHook> installedHook() {
    auto& s = slot();
    // The hook is copied out under the lock, so a caller can run it with the lock released, and
    // the hook itself may call installHook without deadlocking.
    std::lock_guard guard(s.lock);
    return s.hook;
}

void installHook(QuitHook hook) {
    auto& s = slot();
    // Declared before the inner block so that it outlives the guard: destroying a hook can run
    // destructors of whatever it captured, and one that reached this slot would block on the same
    // non-recursive mutex.
    std::optional<QuitHook> previous;
    {
        std::lock_guard guard(s.lock);
        previous = std::exchange(s.hook, std::move(hook));
    }
    // The old hook is released outside the lock.
}

// Matched exactly, letter case included. A listed application is still reported as a blocker, but
// with canQuit false.
const std::set<std::string>& neverQuitBundleIDs() {
    static const std::set<std::string> ids{
        "com.apple.finder",         "com.apple.dock",          "com.apple.loginwindow",
        "com.apple.systemuiserver", "com.apple.controlcenter", "com.apple.notificationcenterui",
        "com.apple.WindowManager",  "com.apple.Spotlight",     "com.quendrel.Sorvanto",
    };
    return ids;
}

const std::set<std::string>& gatedCustomActions() {
    static const std::set<std::string> ids{"removeLanguageFiles", "thinUniversalBinaries"};
    return ids;
}

std::vector<Blocker> blockers(const std::vector<CleanItem>& items, const PerformOptions& options,
                              const std::vector<CleanupPreflight::RunningApplication>& running,
                              const std::vector<std::string>& executables) {
    std::map<std::string, Pending> pending;
    std::vector<std::string> order;
    const pid_t ownPid = ::getpid();

    // These point into the caller's vector and hold only for this call; Pending copies what it
    // keeps.
    std::vector<const CleanupPreflight::RunningApplication*> foreground;
    for (const auto& app : running) {
        if (app.isForegroundApp && app.path) foreground.push_back(&app);
    }
    // The foreground application whose bundle strictly encloses one of the paths.
    auto dockApp = [&](const std::vector<std::string>& paths) -> const CleanupPreflight::RunningApplication* {
        for (const auto* app : foreground) {
            // Both sides go through resolveFully so they are compared in the same form. The added
            // slash keeps /Applications/Foo.app from claiming /Applications/Foo.app2/x. When
            // several bundles enclose a path, the first in running order wins.
            const std::string bundle = SafetyGuard::resolveFully(*app->path);
            for (const auto& path : paths) {
                if (SafetyGuard::resolveFully(path).starts_with(bundle + "/")) return app;
            }
        }
        return nullptr;
    };

    for (const auto& item : items) {
        if (!takesPart(item)) continue;
        const auto owners = CleanupPreflight::owners(item, {}, options);
        if (owners.bundleIDs.empty() && owners.applicationPaths.empty()) continue;

        std::vector<const CleanupPreflight::RunningApplication*> candidates;
        for (const auto& app : running) {
            if (!CleanupPreflight::owns(app, owners)) continue;
            if (app.isForegroundApp) {
                candidates.push_back(&app);
                continue;
            }
            // A background process has no entry of its own: its bundle or executable path must lie
            // inside a foreground application's bundle, otherwise it is dropped.
            std::vector<std::string> paths;
            if (app.path) paths.push_back(*app.path);
            if (app.executablePath) paths.push_back(*app.executablePath);
            if (const auto* enclosing = dockApp(paths)) candidates.push_back(enclosing);
        }
        // Bare executables are consulted only when no running application matched. With owner
        // /Applications/Foo.app, /Applications/Foo.app/Contents/MacOS/tool is kept, while anything
        // below its Contents/Developer is not. However many are kept, they add at most one
        // candidate.
        if (candidates.empty() && !owners.applicationPaths.empty()) {
            std::vector<std::string> kept;
            for (const auto& executable : executables) {
                const std::string resolved = SafetyGuard::resolveFully(executable);
                for (const auto& owner : owners.applicationPaths) {
                    if ((resolved == owner || resolved.starts_with(owner + "/")) &&
                        !resolved.starts_with(owner + "/Contents/Developer/")) {
                        kept.push_back(resolved);
                        break;
                    }
                }
            }
            if (const auto* enclosing = dockApp(kept)) candidates.push_back(enclosing);
        }

        for (const auto* candidate : candidates) {
            // Processes sharing a bundle identifier merge: pids 410 and 422 of one identifier give
            // one blocker listing both. Path and name serve only when the fields before them are
            // absent.
            const std::string key = candidate->bundleID ? *candidate->bundleID
                                    : candidate->path   ? *candidate->path
                                    : candidate->name   ? *candidate->name
                                                        : std::string("unknown");
            auto found = pending.find(key);
            if (found == pending.end()) {
                // The map sorts by key, so this list is what preserves first-seen order for the
                // result.
                order.push_back(key);
                found = pending.emplace(key, Pending{*candidate, {}, {}}).first;
            }
            auto& entry = found->second;
            // One item can name the same candidate repeatedly, once for each helper traced to it,
            // hence the duplicate checks. Our own pid is left out, but the entry itself stays.
            if (candidate->processIdentifier && *candidate->processIdentifier != ownPid &&
                std::find(entry.pids.begin(), entry.pids.end(), *candidate->processIdentifier) == entry.pids.end()) {
                entry.pids.push_back(*candidate->processIdentifier);
            }
            if (std::find(entry.items.begin(), entry.items.end(), item.id) == entry.items.end()) {
                entry.items.push_back(item.id);
            }
        }
    }

    std::vector<Blocker> result;
    for (const auto& key : order) {
        const auto& entry = pending.at(key);
        const auto& app = entry.app;
        Blocker blocker;
        blocker.bundleID = app.bundleID;
        blocker.bundlePath = app.path;
        blocker.name = app.name ? *app.name : app.bundleID ? *app.bundleID : lastComponent(app.path.value_or(""));
        blocker.processIdentifiers = entry.pids;
        blocker.itemIDs = entry.items;
        // An absent pid compares unequal to ownPid, so it does not bar quitting; a missing bundle
        // path does.
        blocker.canQuit = app.processIdentifier != ownPid &&
                          (!app.bundleID || neverQuitBundleIDs().count(*app.bundleID) == 0) && app.path.has_value();
        result.push_back(std::move(blocker));
    }
    return result;
}

std::set<std::string> quittableBundleIDs(const std::vector<CleanupPreflight::RunningApplication>& running) {
    const pid_t ownPid = ::getpid();
    std::set<std::string> ids;
    for (const auto& app : running) {
        // Stricter than canQuit in blockers: an application without a bundle identifier is left
        // out here, since the identifier is what gets returned.
        if (!app.isForegroundApp || app.processIdentifier == ownPid || !app.path || !app.bundleID) continue;
        if (neverQuitBundleIDs().count(*app.bundleID)) continue;
        ids.insert(*app.bundleID);
    }
    return ids;
}

}  // namespace sorvanto::CleaningAppsGate
