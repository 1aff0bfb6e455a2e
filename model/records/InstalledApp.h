#pragma once
// The record of one installed application bundle: where it is, what it is called, where it came
// from, how it updates itself and which bundles and groups belong to it.

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "platform/Dates.h"
#include "platform/Hashing.h"

namespace sorvanto {

// Equality covers everything read, `lastUsed` included: it is not a test for the same
// application. Lists that track one row per application use id(), the bundle path.
struct InstalledApp {
    // The bundle path exactly as it was passed to the loader.
    std::string path;
    // The display name.
    std::string name;
    // The bundle identifier (may be empty).
    std::string bundleID;
    // The marketing version, or empty.
    std::string version;
    // The build number, or empty.
    std::string build;
    // The bundle carries App Store evidence.
    bool isAppStore = false;
    // Where the application came from: "App Store", "macOS", "Setapp", "Steam", or absent.
    std::optional<std::string> store;
    // The application's own update-feed address.
    std::optional<std::string> appcastFeed;
    // When the application was last used.
    std::optional<Date> lastUsed;
    // An Apple application that is part of the operating system.
    bool isAppleSystemApp = false;
    // Identifiers of the login-item, service, plug-in and extension bundles inside it.
    std::set<std::string> relatedBundleIDs;
    // The application-group identifiers of its code-signing entitlements.
    std::set<std::string> applicationGroups;
    // The bundle embeds the Electron framework.
    bool isElectron = false;
    // The main executable's file name.
    std::optional<std::string> executableName;
    // The defaults domain in which its self-updater keeps its settings.
    std::optional<std::string> appcastDefaultsDomain;
    // The bundle embeds the self-update framework.
    bool bundlesAppcast = false;

    const std::string& id() const { return path; }

    bool operator==(const InstalledApp&) const = default;

    std::size_t hash() const {
        return hashFields(path, name, bundleID, version, build, isAppStore, store, appcastFeed, lastUsed,
                          isAppleSystemApp, relatedBundleIDs, applicationGroups, isElectron, executableName,
                          appcastDefaultsDomain, bundlesAppcast);
    }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::InstalledApp);
