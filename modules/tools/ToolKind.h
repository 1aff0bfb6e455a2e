#pragma once
// The seventeen single-purpose tools of My Tools, stored and exchanged as their raw values (the
// case names), and the module each one takes its scanners from: a tool scans with its owner
// module's context.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/ModuleKind.h"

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

}  // namespace sorvanto
