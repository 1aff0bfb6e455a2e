#pragma once
// An application's files outside its Library support entries: installed copies of the plug-ins
// it contains, its crash and hang reports, helper bundles that declare it, and installer disk
// images in Downloads, each found as an AppResource with one kind of evidence, its owners and,
// where removal must not happen, a keep reason. Also the extra folders in which such files lie.
//
// Everything here only reads the file system and never throws: a folder that cannot be listed or
// a file that cannot be read contributes nothing. System folders ("/Library/...") are taken
// under the current system root (platform::SystemPaths). Every resource made here has size 0
// and nothing but path, kind, evidence, owners, allowed root, canonical path and keep reason.
// Stateless apart from constant tables; every operation may run from any thread.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/FileWalker.h"
#include "model/records/AppResource.h"
#include "model/records/InstalledApp.h"

namespace sorvanto::AppResourceSources {

// The fourteen plug-in folder names of a Library folder, in their fixed order.
const std::vector<std::string>& pluginFolders();
// The lower-case extensions of plug-in bundles.
const std::set<std::string>& pluginExtensions();
// The lower-case extensions of crash, hang and diagnostic reports.
const std::set<std::string>& crashReportExtensions();

// For each plug-in folder name in order, the home's and then the system's: 28 paths.
std::vector<std::string> pluginRoots(const std::string& home);

// The home's and the system's diagnostic report folders, the plug-in roots, then the home's
// Downloads: the 31 folders outside the Library support folders in which an application's
// resources may lie.
std::vector<std::string> roots(const std::string& home);

// The plug-in bundles inside an application bundle, in the order found: real folders with a
// plug-in extension (any letter case) in Contents/Library (two folder levels below it as well),
// Contents/PlugIns (one level), Contents/Resources and Contents/SharedSupport (one level).
// Nothing below a plug-in is searched; plug-in files, links and blocked paths are ignored.
std::vector<std::string> embeddedPlugins(const std::string& appPath);

// Same-named copies of each application's plug-ins in the plug-in roots that are real folders:
// `installedPlugin` when the copy's identifier equals the one inside the application, else the
// review-only `pluginName`. A copy whose Info.plist is missing, a link, over 2 MiB or not a
// dictionary is not reported. One resource per root a copy lies in.
std::vector<AppResource> pluginCopies(const std::vector<InstalledApp>& apps, const std::string& home);

using FolderLister = std::function<std::vector<std::string>(const std::string& folder)>;

// Reports in the home's and the system's diagnostic report folders (listed with `list`) named
// after an application's executable (of at least three characters): every application with that
// executable name owns each of its reports. An empty `list` lists with FileWalker::children.
std::vector<AppResource> crashReports(const std::vector<InstalledApp>& apps, const std::string& home,
                                      const FolderLister& list = FileWalker::children);

// The executable name a report's file name stands for: the part before the first "_" or "-"
// followed by a "YYYY-MM-DD" date (digits), without a trailing " Helper" or " Helper (name)".
// Nothing when there is no such date, it starts the name, or nothing is left before it.
std::optional<std::string> reportExecutableName(std::string_view fileName);

// Helper bundles directly in `root` that name an application in "AssociatedBundleIdentifiers":
// `associatedHelperBundle` when the helper and every application it names are validly signed by
// one developer team, else the review-only `helperDeclaration` with a keep reason.
std::vector<AppResource> associatedHelperBundles(const std::vector<InstalledApp>& apps, const std::string& root);

// Disk images in the home's Downloads whose name holds every word of an application's name (of
// four characters or more when joined). Apple's system applications take no part. Review-only.
std::vector<AppResource> installerImages(const std::vector<InstalledApp>& apps, const std::string& home);

}  // namespace sorvanto::AppResourceSources
