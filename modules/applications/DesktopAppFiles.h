#pragma once
// What belongs to an application of this platform's desktops (platform/DesktopApplications.h)
// in the user's home, and the items the Applications module shows for them:
//   - its own files, where the user put them: an AppImage's image or a hand-installed program
//     in the home, its desktop entry in the user's applications folder and the icons its
//     integration wrote to the user's icon folders; a package's or a Flatpak's entry stands for
//     the application, which their own facility removes;
//   - its related files: <config>/<name>, <cache>/<name>, <data>/<name> and, for a Flatpak,
//     ~/.var/app/<id>; a name that is the application's id is proof, a name that is only its
//     program's, its display name or its vendor's is listed for review and never chosen;
//   - the leftovers of applications that are gone: ~/.var/app/<id> of a Flatpak no longer
//     installed, entries of the user's folder whose program is gone with their icons, and the
//     folders named after such an application.
// A file another installed application also claims is shared and kept; a folder holding an
// installed application's program or entry is kept. Reads only.

#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/ScanContext.h"
#include "platform/DesktopApplications.h"

namespace sorvanto::DesktopAppFiles {

using Application = platform::DesktopApplications::Application;
using Locations = platform::DesktopApplications::Locations;

// Every item made here carries this tag; the module's actions send such items here.
inline constexpr const char* kTag = "desktopApp";
inline constexpr const char* kItemIDPrefix = "desktop:";
inline constexpr const char* kLeftoverIDPrefix = "desktop-leftover:";
// A package application's uninstall item also carries "package:<name>" (the name without its
// architecture): the package its removal takes away, which the run confirmation names and the
// run requires the user to have confirmed.
inline constexpr const char* kPackageTagPrefix = "package:";
// A Flatpak application's uninstall item also carries "flatpak:<user|system>:<id>": the Flatpak
// and the installation its removal uninstalls it from, which the run confirmation names (with the
// application's name) and the run requires the user to have confirmed.
inline constexpr const char* kFlatpakTagPrefix = "flatpak:";

// The package an application's removal takes away, as the package service resolves it: its
// name without the architecture; nothing unless the application is a package's.
std::optional<std::string> removedPackage(const Application& app);
// The tag naming the Flatpak an application's removal uninstalls ("flatpak:system:<id>");
// nothing unless the application is a Flatpak's own.
std::optional<std::string> removedFlatpakTag(const Application& app);

// The folder names an application's files go by, with how much each proves.
struct Name {
    std::string text;
    AppOwnershipEvidence evidence;
    bool operator==(const Name&) const = default;
};
std::vector<Name> names(const Application& app);

// The application's own files and its related files, as resources owned by its id (shared ones
// with every installed application that claims them). The application resource comes first:
// the image, program or entry whose removal is the uninstall. A launcher of the user's is its
// entry alone: the files named after the program it starts are that program's.
std::vector<AppResource> resources(const Application& app, const Locations& locations,
                                   const std::vector<Application>& installed);

// The application's uninstall item (custom action "uninstall", tag kTag, "source:<source>" and,
// for a package's application, "package:<name>", for a Flatpak "flatpak:<installation>:<id>"),
// measured. `packageServiceAvailable` false keeps a package's application with the reason said.
CleanItem uninstallItem(const Application& app, const Locations& locations, const std::vector<Application>& installed,
                        const ScanContext& context, bool packageServiceAvailable);

// The keep reason of a package while the system's package service is absent.
std::string packageServiceMissingReason();

// One leftover item per identifier of a gone application (custom action "removeLeftovers",
// tag kTag), measured when `measure`.
std::vector<CleanItem> leftoverItems(const Locations& locations, const std::vector<Application>& installed,
                                     const ScanContext& context, bool measure = true);

// The identifier an item of this file is for ("desktop:<id>", "desktop-leftover:<id>").
std::string itemKey(const CleanItem& item);

}  // namespace sorvanto::DesktopAppFiles
