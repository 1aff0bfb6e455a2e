#pragma once
// The children of the well-known Library folders in which applications leave files, named
// after their bundle identifier ("com.example.Editor.plist"), their team-prefixed group
// ("ABCDE12345.com.example.shared") or their name ("Application Support/Editor"), with the
// identifier and name each is stored under, and for launchd property lists the applications
// and program they refer to. Nothing is sorted, filtered or de-duplicated, and nothing is kept
// between calls.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto::AppInventory {

// One child of one support folder.
struct SupportEntry {
    std::string path;        // the listed folder's path, "/", the entry's file name
    std::string name;        // entryName of the path, lower-cased
    std::string identifier;  // the identifier it is stored under, lower-cased
    // The entry lies directly in a folder named exactly "Application Support", "Caches" or "Logs".
    bool matchesAppName = false;
    // For launchd property lists: the bundle identifiers the job names as its applications.
    std::set<std::string> associatedBundleIDs;
    // For launchd property lists: the program the job runs.
    std::optional<std::string> programPath;
    // Set to the value of matchesAppName when the entry is built.
    bool matchesNameWords = false;

    bool operator==(const SupportEntry&) const = default;
    std::size_t hash() const {
        return hashFields(path, name, identifier, matchesAppName, associatedBundleIDs, programPath, matchesNameWords);
    }
};

// Launchd property lists are a few kilobytes; larger ones are not read.
inline constexpr std::size_t kLaunchdPropertyListLimit = 262144;

// The extensions that are not part of an entry's name.
const std::set<std::string>& libraryExtensions();

// The thirteen support folders of a home, in their fixed order.
std::vector<std::string> supportFolders(const std::string& home);
// The six system support folders, under the current system root, in their fixed order.
std::vector<std::string> systemSupportFolders();
// The support folders, then the running user's per-user cache and temporary folders when `home`
// is that user's, then the system folders when asked for.
std::vector<std::string> supportRoots(const std::string& home, bool includingSystem);

// Every root's children, in root order then listing order. Unreadable, missing or
// privacy-blocked folders contribute nothing. Never fails.
std::vector<SupportEntry> supportEntries(const std::string& home, bool includingSystem);

// The same, checking the calling task's cancellation before each root (CancellationError). A
// missing or privacy-blocked folder contributes nothing; a folder that exists and cannot be
// listed ends the call with ScanAccessError (unreadableLocation) naming it.
std::vector<SupportEntry> checkedSupportEntries(const std::string& home, bool includingSystem);

// Every root including the system folders; only the launchd folders ("LaunchAgents",
// "LaunchDaemons") fail when unreadable, other folders contribute nothing then. Checks
// cancellation before each root.
std::vector<SupportEntry> updateSupportEntries(const std::string& home);

// The entry at one path.
SupportEntry supportEntry(const std::string& path);

// The last path component without one library extension ("com.example.Editor.plist" gives
// "com.example.Editor"; "Editor.app" stays).
std::string entryName(const std::string& path);

// A per-host preference name without its host suffix: a UUID or twelve hexadecimal digits after
// the last "." ("com.example.Editor.0123456789AB" gives "com.example.Editor"); anything else
// unchanged.
std::string byHostDomain(const std::string& name);

// The identifier without a "group." prefix and without a leading team identifier
// ("ABCDE12345.com.example.shared" gives "com.example.shared").
std::string normalizedIdentifier(const std::string& name);

}  // namespace sorvanto::AppInventory

SORVANTO_STD_HASH(sorvanto::AppInventory::SupportEntry);
