#pragma once
// The files of an application item, grouped by kind, as its expanded row lists them: which kind
// groups appear and with which resources, the accessibility identifiers and names of their
// controls, and the services the list calls outside the manager (why a file belongs to the
// application, whether it matches only weakly, the extensions settings, revealing a file).

#include <functional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "ui/manager/FileReveal.h"

namespace sorvanto::AppFileList {

// What the list asks of the application inventory and the desktop. Every member is set by
// live(); tests replace members.
struct Services {
    // The resource matches its application only weakly and is left for the user to judge.
    std::function<bool(const AppResource&)> needsReview;
    // The sentence under a file that says why it belongs to the application and whether it is kept.
    std::function<std::string(const AppResource&)> explanation;
    // Opens the system's extension settings. Its outcome is not reported.
    std::function<void()> openExtensionSettings;
    // Why this desktop has no extension settings to open; empty where it has.
    std::function<std::string()> extensionSettingsNote;
    FileReveal::Runtime reveal;

    static Services live();
};

// Opens the extension settings through the desktop (the inventory decides what to open).
void openExtensionSettingsLive();

// A shared or protected resource: never selectable, drawn with a lock.
bool isLocked(const AppResource& resource);

struct KindGroup {
    AppFileKind kind = AppFileKind::binaries;
    std::vector<AppResource> resources;  // in the reviewed item's order
};
// One group per kind that has resources in the reviewed item, in the kinds' declaration order.
std::vector<KindGroup> kindGroups(const CleanItem& reviewed);

// Accessibility identifiers and names; ids and paths are inserted as they are.
std::string groupSelectionID(const std::string& itemID, AppFileKind kind);
std::string groupDisclosureID(const std::string& itemID, AppFileKind kind);
std::string groupAccessibilityName(const std::string& itemName, AppFileKind kind);
std::string fileSelectionID(const std::string& itemID, const std::string& path);
std::string resetSwitchID(const std::string& itemID);

}  // namespace sorvanto::AppFileList
