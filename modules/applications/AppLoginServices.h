#pragma once
// The login-item services an application registered with the system: each record proves that one
// registration, one helper bundle inside the application and the application itself belong
// together, and is checked again right before anything acts on it.

#include <cstdint>
#include <vector>

#include "model/records/AppLoginService.h"
#include "model/records/BackgroundItemInventory.h"
#include "model/records/InstalledApp.h"

namespace sorvanto::AppLoginServices {

// The login items of user `uid` in `snapshot` that belong to `app`, one record each, in the
// snapshot's order; empty when the application has none. `apps` is the inventory the caller
// scanned. Throws AppActions::ActionError (installFailed) and returns nothing at all when the
// registrations are ambiguous (no or several parents, another copy of the application, an item
// of unknown kind under it, an item under another parent) or when any helper or the application
// fails its checks: links, a helper outside the LoginItems folder or nested deeper, an identifier
// that is not a valid label or not the one the bundle gives, an executable outside the helper's
// "Contents/MacOS", code that is not strictly valid, or a missing digest.
std::vector<AppLoginService> discover(const InstalledApp& app, const std::vector<InstalledApp>& apps,
                                      const BackgroundItemInventory::Snapshot& snapshot, std::int64_t uid);

// Throws AppActions::ActionError (installFailed) unless the record still holds for the running
// user: no links on either bundle path, both bundles strictly valid with their recorded code
// digests, and the executable's file digest unchanged. The registrations are not read again.
void verifyUnchanged(const AppLoginService& service);

}  // namespace sorvanto::AppLoginServices
