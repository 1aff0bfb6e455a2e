#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/ItemAction.h"
#include "model/UpdateInfo.h"
#include "model/records/AppExtensionRecord.h"
#include "model/records/AppResetOptions.h"
#include "model/records/AppResource.h"
#include "model/records/InstalledApp.h"
#include "model/records/LegacyLoginItems.h"
#include "model/records/ThreatFindingEvidence.h"
#include "platform/Dates.h"
#include "platform/Hashing.h"
#include "model/records/AlternateItemAction.h"

namespace sorvanto {

// One result item of any module. What differs between modules travels in the action, the tags
// and the optional payloads. Items are values: copied, never shared.
struct CleanItem {
    std::string id;  // unique within one scan result; the selection is a set of these
    std::string name;
    std::optional<std::string> detail;
    std::vector<std::string> paths;  // removal targets, in order
    std::int64_t size = 0;
    std::optional<Date> date;
    ItemIcon icon = ItemIcons::Symbol{};
    ItemAction action = ItemActions::Remove{};
    bool selectedByDefault = false;
    bool requiresAdmin = false;
    std::optional<std::string> allowedRoot;  // every removal target must stay inside it
    std::set<std::string> tags;
    std::optional<UpdateInfo> update;
    std::optional<InstalledApp> application;
    std::vector<AppResource> resources;
    std::optional<LegacyLoginItems::Entry> legacyLoginItem;
    std::set<std::string> runningApplicationBundleIDs;
    std::optional<std::string> selectionReason;  // "Selected because …" / "Not selected because …"
    std::vector<AppExtensionRecord> appExtensions;
    bool fileProviderRemovalConfirmed = false;  // set only on the copy handed to a run
    std::optional<ThreatFindingEvidence> threatEvidence;
    std::optional<AppResetOptions> resetPolicyOptions;
    std::optional<AlternateItemAction> alternateAction;

    // The resources with exactly one owner and no protection reason, in order. Shared or
    // protected files are never removable, whatever the selection says.
    std::vector<AppResource> removableResources() const;

    // The paths of the resources chosen by default: the removable ones with strong ownership
    // evidence; on an item without an application, every removable resource when none of them
    // has strong evidence.
    std::set<std::string> defaultResourceIDs() const;
    // A copy whose paths and size describe only the resources chosen by default, without those
    // lying inside another chosen one. Everything else, the resources included, is unchanged.
    CleanItem withDefaultSelection() const;

    // A copy whose targets are the chosen removable resources (by path), without those that lie
    // below another chosen one. An item without resources comes back unchanged.
    CleanItem selectingResources(const std::set<std::string>& resourceIDs) const;

    bool operator==(const CleanItem&) const = default;
    std::size_t hash() const;
};

// Largest first; items of equal size keep their order.
std::vector<CleanItem> sortedBySize(std::vector<CleanItem> items);

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::CleanItem);
