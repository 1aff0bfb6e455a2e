#pragma once
// Which running applications stand in the way of a cleaning run: the browsers and their cache
// folders that the removal preflight and the scanners recognise, the record of an application
// quit for a run, and the live way of starting such applications again afterwards.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Hashing.h"

namespace sorvanto::CleaningAppsGate {

// An application that a run quit, to be reopened at its end.
struct QuitApplication {
    std::optional<std::string> bundleID;
    std::string bundlePath;  // the bundle to reopen
    std::string name;        // written in the run's log lines

    bool operator==(const QuitApplication&) const = default;
    std::size_t hash() const { return hashFields(bundleID, bundlePath, name); }
};

// The 30 browser bundle identifiers.
const std::set<std::string>& browserBundleIDs();

// Where browsers keep their caches: a folder relative to a Caches folder and the browser's
// bundle identifier, in the order they are tried.
const std::vector<std::pair<std::string, std::string>>& browserCacheFolders();

// True when the identifier, ignoring letter case, is a browser's or begins with a browser's
// followed by "." (one of its helpers).
bool isBrowser(const std::string& bundleID);

// The browsers whose cache lives in `folder`, a folder directly inside a Caches folder: for
// each table row whose first component is the folder's name, the browser when an entry exists
// at the row's path beside it (a symbolic link counts by itself).
std::set<std::string> browsers(const std::string& folder);

// Starts each application whose bundle still exists again, in order, in the background: its
// main executable (Contents/MacOS/ and the Info.plist's CFBundleExecutable), or for an
// application known by its desktop entry the entry's Exec command (no shell; field codes left
// out), in a session of its own, with no input or output. Launch failures are not reported.
void reopenLive(const std::vector<QuitApplication>& applications);

}  // namespace sorvanto::CleaningAppsGate

SORVANTO_STD_HASH(sorvanto::CleaningAppsGate::QuitApplication);
