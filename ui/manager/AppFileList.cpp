/*
 * Gives the file list of an application item its default services, its grouping by kind and the
 * identifier strings of its controls. The grouping and string functions work from their arguments
 * alone, while Services::live binds the callbacks that reach the application inventory, the
 * permission links and the file reveal. Identifiers join a fixed prefix, the item id and a kind or
 * path, so the same input gives the same string after each rebuild of the list.
 */
#include "ui/manager/AppFileList.h"

#include <algorithm>

#include "modules/applications/AppExtensionInventory.h"
#include "permissions/Permissions.h"
#include "platform/Localization.h"
#include "platform/Opener.h"

namespace sorvanto::AppFileList {

Services Services::live() {
    Services services;
    services.needsReview = [](const AppResource& resource) { return resource.needsReview(); };
    services.explanation = [](const AppResource& resource) { return resource.explanation(); };
    services.openExtensionSettings = openExtensionSettingsLive;
    // The link is tested at each call instead of once here, so the note follows what canOpenLink
    // answers at that moment.
    services.extensionSettingsNote = [] {
        return Permissions::canOpenLink(AppExtensionInventory::kExtensionSettingsLink)
                   ? std::string()
                   : Permissions::settingsLinkNote(AppExtensionInventory::kExtensionSettingsLink);
    };
    services.reveal = FileReveal::Runtime::live();
    return services;
}

void openExtensionSettingsLive() {
    AppExtensionInventory::openSettings(AppExtensionInventory::Workspace{
        // Settings links go to this desktop's counterpart, never to the desktop's opener.
        [](const std::string& link) {
            // False reports that nothing was opened; true says that the link was handed on, not
            // that a window appeared.
            if (!Permissions::canOpenLink(link)) return false;
            Permissions::openLink(link);
            return true;
        },
        // A detached start: a handler that stays in the foreground must not hold the window.
        [](const std::string& path) { return platform::Opener::openDetached(path); },
    });
}

// One owner is the sole unlocked count: zero owners lock a resource just as two do, and a
// protection reason locks it even with a single owner.
bool isLocked(const AppResource& resource) { return resource.owners.size() != 1 || resource.protectionReason; }

std::vector<KindGroup> kindGroups(const CleanItem& reviewed) {
    std::vector<KindGroup> groups;
    // The outer loop over the kinds fixes the order of the groups, and the inner one keeps the
    // item's own order within a group.
    for (AppFileKind kind : kAllAppFileKinds) {
        KindGroup group{kind, {}};
        for (const auto& resource : reviewed.resources) {
            if (resource.kind == kind) group.resources.push_back(resource);
        }
        if (!group.resources.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

std::string groupSelectionID(const std::string& itemID, AppFileKind kind) {
    return "resource-group-selection:" + itemID + ":" + toRaw(kind);
}

std::string groupDisclosureID(const std::string& itemID, AppFileKind kind) {
    return "resource-group-disclosure:" + itemID + ":" + toRaw(kind);
}

std::string groupAccessibilityName(const std::string& itemName, AppFileKind kind) {
    return itemName + " \u00B7 " + title(kind);
}

std::string fileSelectionID(const std::string& itemID, const std::string& path) {
    return "resource-selection:" + itemID + ":" + path;
}

std::string resetSwitchID(const std::string& itemID) { return "reset-mode:" + itemID; }

}  // namespace sorvanto::AppFileList
