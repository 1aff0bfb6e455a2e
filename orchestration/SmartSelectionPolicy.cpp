#include "orchestration/SmartSelectionPolicy.h"

#include <algorithm>
#include <cctype>

#include "platform/AsciiText.h"
#include "platform/Localization.h"

namespace sorvanto::SmartSelectionPolicy {

namespace {

using platform::AsciiText::lowercased;

std::set<std::string> lowercased(const std::set<std::string>& ids) {
    std::set<std::string> lowered;
    for (const auto& id : ids) lowered.insert(lowercased(id));
    return lowered;
}

bool intersects(const std::set<std::string>& a, const std::set<std::string>& b) {
    return std::any_of(a.begin(), a.end(), [&](const std::string& id) { return b.count(id) > 0; });
}

bool hasAny(const std::set<std::string>& tags, std::initializer_list<const char*> wanted) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const char* tag) { return tags.count(tag) > 0; });
}

// The reason stays when the scanner gave one; otherwise `fallback`.
void keepReason(CleanItem& item, const std::string& fallback) {
    if (!item.selectionReason) item.selectionReason = fallback;
}

}  // namespace

CleanItem evaluate(const CleanItem& item, const std::string& categoryID, const std::set<std::string>& runningIDs,
                   const std::set<std::string>& quittableIDs, bool asksToQuit, const Probes& probes) {
    CleanItem result = item;
    const auto running = lowercased(runningIDs);
    const auto quittable = lowercased(quittableIDs);
    const auto holders = lowercased(item.runningApplicationBundleIDs);

    const bool inPlace = probes.removesWhileAppRuns && probes.removesWhileAppRuns(item);
    std::set<std::string> relevant;
    if (inPlace) {
        for (const auto& id : holders) {
            if (probes.isBrowser && probes.isBrowser(id)) relevant.insert(id);
        }
    } else {
        relevant = holders;
    }

    const bool inUse = inPlace ? intersects(running, relevant) : intersects(running, holders);
    bool quitFirst = false;
    if (inUse) {
        if (!asksToQuit || !intersects(quittable, relevant)) {
            result.selectedByDefault = false;
            result.selectionReason = tr("Review after quitting the application. Its files may still be in use.");
            return result;
        }
        quitFirst = true;
    }

    const auto& tags = item.tags;
    if (categoryID == "privacy" || categoryID == "largeFiles" || categoryID == "leftovers" ||
        categoryID == "similarImages" || hasAny(tags, {"privacy", "leftover", "reset", "uninstall"})) {
        result.selectedByDefault = false;
        keepReason(result, tr("Personal or application data \u2014 choose what you want to remove."));
    } else if (tags.count("download")) {
        result.selectedByDefault = false;
        result.selectionReason = tr("Downloaded files may be needed again. Review them before removal.");
    } else if (tags.count("cache-opt-in")) {
        result.selectedByDefault = false;
        keepReason(result, tr("Rebuilding this cache can require a download or a long build. Select it explicitly."));
    } else if (tags.count("latest-backup")) {
        result.selectedByDefault = false;
        keepReason(result,
                   tr("This is the newest backup of this device. Keep it unless you have a newer backup elsewhere."));
    } else if (item.requiresAdmin) {
        result.selectedByDefault = false;
        keepReason(result, tr("Removing this needs your administrator password. Select it to include it."));
    } else if (tags.count("duplicate")) {
        keepReason(result, result.selectedByDefault
                               ? tr("Identical content was found. Another copy is kept by default.")
                               : tr("This copy is kept by default. Check the other copies before changing it."));
    } else if (tags.count("update")) {
        result.selectionReason = tr("An update is available. Checkup installs updates only when you select them.");
    } else {
        keepReason(result, result.selectedByDefault
                               ? tr("The scanner identified regenerable data or a recommended maintenance task.")
                               : tr("Review this item before selecting it."));
    }

    if (quitFirst && result.selectedByDefault) {
        result.selectionReason =
            tr("Its app is running. Sorvanto asks you to quit it before cleaning and opens it again afterwards.");
    } else if (inPlace && !quitFirst && intersects(running, holders) && result.selectedByDefault) {
        result.selectionReason =
            tr("Its app is running. These files are recreated as needed, so they are cleaned without quitting it.");
    }
    return result;
}

std::vector<CleanCategory> apply(const std::vector<CleanCategory>& categories, const ScanContext& context,
                                 bool asksToQuit, const Probes& probes) {
    std::vector<CleanCategory> decided = categories;
    for (auto& category : decided) {
        for (auto& group : category.groups) {
            for (auto& item : group.items) {
                item = evaluate(item, category.id, context.runningBundleIDs, context.quittableBundleIDs, asksToQuit,
                                probes);
            }
        }
    }
    return decided;
}

}  // namespace sorvanto::SmartSelectionPolicy
