#pragma once
// What a reset of an installed application removes: its data (caches, preferences, support data,
// personal data, as AppResource::resetDataKind classes them), never the application itself, its
// helpers or its startup registrations. The reset form of an uninstall item, the resources a
// reset sees (with the cache folders it finds inside a container or an Electron support folder),
// and the check a reset run makes before it removes anything.
//
// Nothing here removes anything; `resources` and `item` only read the file system. No state is
// kept between calls.

#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "model/IgnoreList.h"
#include "model/records/AppResetOptions.h"
#include "model/records/AppResource.h"
#include "model/records/InstalledApp.h"

namespace sorvanto::AppResetPolicy {

// The keep reason of a data resource that is, or holds, the application bundle or a program one
// of its jobs runs: removing it would remove the application or one of its helpers.
std::string holdsApplicationReason();

// The application's resources as a reset sees them: `resources` without the cache folders an
// earlier call derived, in order, then the cache folders derived again inside the application's
// own container (every entry of its Data/Library/Caches folder; for an Electron application, the
// Electron cache folders of the Application Support folder named after it) and inside its own
// Application Support folders (Electron applications only). A derived folder must exist, not be
// a link, and pass the safety guard inside the folder it was found in; it is measured, has kind
// caches and names that folder in `resetOwnerPath`. An application whose caches the special-cache
// rows handle gets no caches at all. An unshared data resource that is or holds the application
// bundle, a job's program or a resource that is not data gets holdsApplicationReason() as its keep
// reason, and nothing is derived in it.
// Never fails.
std::vector<AppResource> resources(const std::vector<AppResource>& resources, const InstalledApp& app,
                                   const std::string& home, const IgnoreList& ignoreList);

// The reset form of an uninstall item: the custom action "reset" with tag "reset" instead of
// "uninstall", these options, not selected by default; with an application, only its data
// resources as resources() gives them. Its paths are the removable resources whose data kind
// the options remove, without those inside another of them; its size their sum. Never fails.
CleanItem item(const CleanItem& from, const AppResetOptions& options, const std::string& home,
               const IgnoreList& ignoreList);

// Returns when every path of the reset item is application data its options let a reset remove:
// a resource of the item owned by the item's application alone, with no keep reason, neither the
// application bundle nor holding it nor inside it. Otherwise throws AppActions::ActionError
// (installFailed) with the one reset refusal text. An item with an application and no paths
// passes.
void validateSelection(const CleanItem& item);

}  // namespace sorvanto::AppResetPolicy
