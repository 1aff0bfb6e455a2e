#pragma once
// The seventeen single-purpose tools of My Tools, stored and exchanged as their raw values (the
// case names), and the module each one takes its scanners from: a tool scans with its owner
// module's context.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/ModuleKind.h"
#include "orchestration/ModuleTheme.h"

namespace sorvanto {

enum class ToolKind {
    appLeftovers,
    appUpdater,
    applicationPermissions,
    backgroundItems,
    downloads,
    duplicateFinder,
    largeFiles,
    loginItems,
    mailAttachments,
    maintenanceTasks,
    malwareFinder,
    privacyItems,
    similarImages,
    systemJunk,
    timeMachineSnapshots,
    trashBins,
    uninstaller
};

inline constexpr std::array<ToolKind, 17> kAllToolKinds{
    ToolKind::appLeftovers,     ToolKind::appUpdater,    ToolKind::applicationPermissions,
    ToolKind::backgroundItems,  ToolKind::downloads,     ToolKind::duplicateFinder,
    ToolKind::largeFiles,       ToolKind::loginItems,    ToolKind::mailAttachments,
    ToolKind::maintenanceTasks, ToolKind::malwareFinder, ToolKind::privacyItems,
    ToolKind::similarImages,    ToolKind::systemJunk,    ToolKind::timeMachineSnapshots,
    ToolKind::trashBins,        ToolKind::uninstaller,
};

inline std::string toRaw(ToolKind tool) {
    switch (tool) {
        case ToolKind::appLeftovers:
            return "appLeftovers";
        case ToolKind::appUpdater:
            return "appUpdater";
        case ToolKind::applicationPermissions:
            return "applicationPermissions";
        case ToolKind::backgroundItems:
            return "backgroundItems";
        case ToolKind::downloads:
            return "downloads";
        case ToolKind::duplicateFinder:
            return "duplicateFinder";
        case ToolKind::largeFiles:
            return "largeFiles";
        case ToolKind::loginItems:
            return "loginItems";
        case ToolKind::mailAttachments:
            return "mailAttachments";
        case ToolKind::maintenanceTasks:
            return "maintenanceTasks";
        case ToolKind::malwareFinder:
            return "malwareFinder";
        case ToolKind::privacyItems:
            return "privacyItems";
        case ToolKind::similarImages:
            return "similarImages";
        case ToolKind::systemJunk:
            return "systemJunk";
        case ToolKind::timeMachineSnapshots:
            return "timeMachineSnapshots";
        case ToolKind::trashBins:
            return "trashBins";
        case ToolKind::uninstaller:
            return "uninstaller";
    }
    return "appLeftovers";
}

// Strict and case-sensitive: only the seventeen raw values give a tool.
inline std::optional<ToolKind> toolKindFromRaw(std::string_view raw) {
    for (auto tool : kAllToolKinds) {
        if (toRaw(tool) == raw) return tool;
    }
    return std::nullopt;
}

// The module whose scanners the tool takes, and whose scan context it scans with.
inline ModuleKind ownerModule(ToolKind tool) {
    switch (tool) {
        case ToolKind::appLeftovers:
        case ToolKind::appUpdater:
        case ToolKind::uninstaller:
            return ModuleKind::applications;
        case ToolKind::applicationPermissions:
        case ToolKind::malwareFinder:
        case ToolKind::privacyItems:
            return ModuleKind::protection;
        case ToolKind::backgroundItems:
        case ToolKind::loginItems:
        case ToolKind::maintenanceTasks:
        case ToolKind::timeMachineSnapshots:
            return ModuleKind::performance;
        case ToolKind::downloads:
        case ToolKind::duplicateFinder:
        case ToolKind::largeFiles:
        case ToolKind::similarImages:
            return ModuleKind::clutter;
        case ToolKind::mailAttachments:
        case ToolKind::systemJunk:
        case ToolKind::trashBins:
            return ModuleKind::cleanup;
    }
    return ModuleKind::cleanup;
}

// The tool's title and summary (localised), its symbol and search keywords (plain strings, in
// catalogue order).
std::string title(ToolKind tool);
std::string summary(ToolKind tool);
std::string symbol(ToolKind tool);
const std::vector<std::string>& searchKeywords(ToolKind tool);

// The tool's icon: its owner module's glyph shape and icon colours (the snapshot tool keeps the
// Performance colours on a rounded square), its symbol, 38 points.
struct ToolIcon {
    ModuleShape shape = ModuleShape::roundedSquare;
    ThemeColor top;
    ThemeColor bottom;
    std::string symbol;
    double size = 38;
    bool operator==(const ToolIcon&) const = default;
};
ToolIcon icon(ToolKind tool);

namespace ToolSearch {
// The search words of a text: folded to lower case without accents (no locale), cut at every
// character that is not a letter, mark or digit, empty pieces dropped, order and repeats kept.
std::vector<std::string> words(std::string_view text);
}  // namespace ToolSearch

}  // namespace sorvanto
