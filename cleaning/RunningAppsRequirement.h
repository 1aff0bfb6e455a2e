#pragma once
// What must not run while an action goes on: an application by its bundle identifiers and
// bundle paths, optionally with every process started from inside its bundles.

#include <optional>
#include <set>
#include <string>

#include "model/records/InstalledApp.h"
#include "platform/Hashing.h"

namespace sorvanto {

struct RunningAppsRequirement {
    // Chosen by the caller; the id of the group it yields and what a skip refers to.
    std::string id;
    std::string name;
    std::set<std::string> bundleIdentifiers;
    // As the caller knows them; resolved when matched.
    std::set<std::string> bundlePaths;
    // Also processes and applications whose bundle or executable lies at or inside one of the
    // bundle paths; only then are processes that are not applications considered at all.
    bool includesNestedProcesses = false;

    // An installed application with everything it starts: its identifiers (main and related),
    // its bundle path, nested processes included. The id defaults to the bundle path.
    static RunningAppsRequirement application(const InstalledApp& app, const std::optional<std::string>& id = {}) {
        RunningAppsRequirement requirement;
        requirement.id = id ? *id : app.path;
        requirement.name = app.name;
        requirement.bundleIdentifiers = app.relatedBundleIDs;
        requirement.bundleIdentifiers.insert(app.bundleID);
        requirement.bundlePaths = {app.path};
        requirement.includesNestedProcesses = true;
        return requirement;
    }

    // The same requirement narrowed to the application itself: only the given main identifier
    // (none: no identifier, so only the exact bundle path matches), no nested processes.
    RunningAppsRequirement applicationOnly(const std::optional<std::string>& mainBundleIdentifier) const {
        RunningAppsRequirement narrowed = *this;
        narrowed.bundleIdentifiers.clear();
        if (mainBundleIdentifier) narrowed.bundleIdentifiers.insert(*mainBundleIdentifier);
        narrowed.includesNestedProcesses = false;
        return narrowed;
    }

    bool operator==(const RunningAppsRequirement&) const = default;
    std::size_t hash() const { return hashFields(id, name, bundleIdentifiers, bundlePaths, includesNestedProcesses); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::RunningAppsRequirement);
