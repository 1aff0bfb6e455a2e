/*
 * Works out which management options an application item shows and writes the preservation choices
 * back. The controller's map of reset options, keyed by item id, is the shared state: an entry
 * both supplies the checkbox values and marks an uninstallable item as switched to a reset. Reads
 * and writes take the stored entry first and the caller's fallback otherwise, and sections gathers
 * the whole picture in one pass for the view.
 */
#include "ui/manager/AppManagementOptions.h"

#include <algorithm>

#include "orchestration/ModuleController.h"

namespace sorvanto::AppManagementOptions {

namespace {

constexpr AppResetOptions kPreserveEverything{true, true, true};

// Returns a reference into the given options, so read and write share one mapping from choice to
// member; the options must outlive the reference.
bool& field(AppResetOptions& options, Preserve which) {
    switch (which) {
        case Preserve::personalData:
            return options.preservePersonalData;
        case Preserve::supportData:
            return options.preserveSupportData;
        case Preserve::preferences:
            return options.preservePreferences;
    }
    return options.preservePersonalData;
}

// Points into the controller's own map, so the pointer should not be kept across a write to the
// options. Null means that no entry exists, which differs from an entry with every choice turned
// off.
const AppResetOptions* stored(const CleanItem& item, const ModuleController& controller) {
    const auto& entries = controller.resetOptions();
    auto found = entries.find(item.id);
    return found == entries.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<Preserve> preserveFromRaw(const std::string& raw) {
    if (raw == "personalData") return Preserve::personalData;
    if (raw == "supportData") return Preserve::supportData;
    if (raw == "preferences") return Preserve::preferences;
    return std::nullopt;
}

bool isFileProviderPoint(const std::string& extensionPoint) {
    static const std::string prefix = "com.apple.fileprovider";
    // compare stops at the end of a shorter string, so "com.apple" is simply unequal and an empty
    // string gives false.
    return extensionPoint.compare(0, prefix.size(), prefix) == 0;
}

std::string extensionLine(const AppExtensionRecord& extension) {
    return extension.bundleID + " \u00B7 " + extension.status();
}

AppResetOptions fallback(const CleanItem& item, const ModuleController& controller) {
    // A stored entry outranks the scanned defaults, so a user's choice survives for reset-only
    // items too.
    if (const auto* entry = stored(item, controller)) return *entry;
    if (item.tags.count("resetOnly") && item.resetPolicyOptions) return *item.resetPolicyOptions;
    return kPreserveEverything;
}

bool read(const CleanItem& item, const ModuleController& controller, const AppResetOptions& fallback, Preserve which) {
    AppResetOptions options = stored(item, controller) ? *stored(item, controller) : fallback;
    return field(options, which);
}

void write(const CleanItem& item, ModuleController& controller, const AppResetOptions& fallback, Preserve which,
           bool value) {
    // Starting from the whole current value keeps the other two choices. With nothing stored and
    // all three preserved, turning preferences off stores true, true, false.
    AppResetOptions options = stored(item, controller) ? *stored(item, controller) : fallback;
    field(options, which) = value;
    // Stores an entry even if the value did not change, and for an uninstallable item the presence
    // of that entry is what sections reads as resetOn.
    controller.setResetOptions(options, item);
}

Sections sections(const CleanItem& item, const ModuleController& controller,
                  const std::function<bool(const AppResource&)>& needsReview) {
    Sections s;
    // A desktop application's item has no bundle record; its tag says it is one.
    s.uninstallOrReset =
        (item.application.has_value() || item.tags.count("desktopApp") > 0) && item.tags.count("uninstall") > 0;
    s.resetOn = s.uninstallOrReset && stored(item, controller) != nullptr;
    s.resetOnly = item.tags.count("resetOnly") > 0;
    s.showsPreserve = s.resetOn || s.resetOnly;
    s.preserve = fallback(item, controller);
    // The emptiness test comes first because calling an unset std::function throws.
    s.reviewNote = needsReview && std::any_of(item.resources.begin(), item.resources.end(), needsReview);
    for (const auto& extension : item.appExtensions) {
        s.extensionLines.push_back(extensionLine(extension));
        if (isFileProviderPoint(extension.extensionPoint)) s.fileProvider = true;
    }
    s.fileProviderConfirmed = controller.fileProviderConfirmations().count(item.id) > 0;
    return s;
}

}  // namespace sorvanto::AppManagementOptions
