#pragma once
// The management options above an application's files: the switch between uninstalling and
// resetting, the three preservation choices of a reset, the note on weakly matching files, and
// the application's extensions with the cloud-sync confirmation. Which sections show, what they
// read and how their choices are written through the controller.

#include <functional>
#include <string>
#include <vector>

#include "model/CleanItem.h"

namespace sorvanto {
class ModuleController;

namespace AppManagementOptions {

// One of the three preservation choices of a reset.
enum class Preserve { personalData, supportData, preferences };
std::optional<Preserve> preserveFromRaw(const std::string& raw);  // "personalData", ...

struct Sections {
    // Uninstall or reset: an application item tagged "uninstall".
    bool uninstallOrReset = false;
    // The item is switched to a reset (it has stored reset options).
    bool resetOn = false;
    // An application macOS keeps, tagged "resetOnly".
    bool resetOnly = false;
    // The preservation checkboxes, under the switch while it is on, or for a reset-only item.
    bool showsPreserve = false;
    // The values the checkboxes show.
    AppResetOptions preserve{true, true, true};
    // A file of the listed item matches only weakly.
    bool reviewNote = false;
    // "<bundle id> · <status>", one per extension in order.
    std::vector<std::string> extensionLines;
    // An extension point begins with "com.apple.fileprovider" (case-sensitive).
    bool fileProvider = false;
    bool fileProviderConfirmed = false;
    bool empty() const { return !uninstallOrReset && !resetOnly && !reviewNote && extensionLines.empty(); }
};

Sections sections(const CleanItem& item, const ModuleController& controller,
                  const std::function<bool(const AppResource&)>& needsReview);

// The options a checkbox falls back to when the controller stores none for the item: for a
// reset-only item its scanned reset defaults, else every choice preserved.
AppResetOptions fallback(const CleanItem& item, const ModuleController& controller);
// The two sides of a preservation checkbox's binding: the stored entry, else the fallback, read
// in one field; a write changes that field of the same value and stores the whole value.
bool read(const CleanItem& item, const ModuleController& controller, const AppResetOptions& fallback, Preserve field);
void write(const CleanItem& item, ModuleController& controller, const AppResetOptions& fallback, Preserve field,
           bool value);

bool isFileProviderPoint(const std::string& extensionPoint);
std::string extensionLine(const AppExtensionRecord& extension);

}  // namespace AppManagementOptions
}  // namespace sorvanto
