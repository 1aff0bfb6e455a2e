#pragma once
// Which installed applications own which Library support entries. For every entry the index
// finds the applications that can claim it (by identifier, declared application group, launchd
// metadata, name, or the words of a multi-word name), records the evidence of each claimant and
// turns the entry into one resource per claimant. An entry claimed by several applications is
// shared: every copy lists all claimants as owners, so it is never removed by default.
//
// The index keeps no state beside its list of applications; every call derives the per-
// application profiles and lookups afresh from `apps` and reads nothing from the disk except
// when it resolves paths. Neither operation fails.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/records/AppResource.h"
#include "model/records/InstalledApp.h"
#include "modules/applications/LibrarySupportEntries.h"

namespace sorvanto {

struct AppOwnershipIndex {
    // The applications to match against. An application's index is its position here, and
    // claimants are visited in that order.
    std::vector<InstalledApp> apps;

    // The resources each application claims among `entries`, in entry order, keyed by the
    // application's path exactly as in `apps`. Applications that claim nothing have no key. A
    // repeated entry (the same normalised path as an earlier one) is ignored.
    std::map<std::string, std::vector<AppResource>> resourcesByApplication(
        const std::vector<AppInventory::SupportEntry>& entries) const;

    // The list resourcesByApplication gives under `app`'s path, or an empty list.
    std::vector<AppResource> resources(const InstalledApp& app,
                                       const std::vector<AppInventory::SupportEntry>& entries) const;

    bool operator==(const AppOwnershipIndex&) const = default;

private:
    // The application's bundle identifier and the identifiers of the bundles inside it,
    // lower-cased.
    static std::set<std::string> identifiers(const InstalledApp& app);
};

}  // namespace sorvanto
