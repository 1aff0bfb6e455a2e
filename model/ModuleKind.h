#pragma once
// The nine modules of the application. Stored and exchanged as their raw values; a text that
// is none of them does not decode.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Localization.h"

namespace sorvanto {

enum class ModuleKind {
    checkup,
    cleanup,
    protection,
    performance,
    applications,
    clutter,
    spaceMap,
    myTools,
    myActivity
};

inline constexpr std::array<ModuleKind, 9> kAllModuleKinds{
    ModuleKind::checkup,     ModuleKind::cleanup,      ModuleKind::protection,
    ModuleKind::performance, ModuleKind::applications, ModuleKind::clutter,
    ModuleKind::spaceMap,    ModuleKind::myTools,      ModuleKind::myActivity,
};

inline std::string toRaw(ModuleKind kind) {
    switch (kind) {
        case ModuleKind::checkup:
            return "checkup";
        case ModuleKind::cleanup:
            return "cleanup";
        case ModuleKind::protection:
            return "protection";
        case ModuleKind::performance:
            return "performance";
        case ModuleKind::applications:
            return "applications";
        case ModuleKind::clutter:
            return "clutter";
        case ModuleKind::spaceMap:
            return "spaceMap";
        case ModuleKind::myTools:
            return "myTools";
        case ModuleKind::myActivity:
            return "myActivity";
    }
    return "checkup";
}

// Strict and case-sensitive: only the nine raw values give a module.
inline std::optional<ModuleKind> moduleKindFromRaw(std::string_view raw) {
    for (auto kind : kAllModuleKinds) {
        if (toRaw(kind) == raw) return kind;
    }
    return std::nullopt;
}

// The module's name in the sidebar and on its screens.
inline std::string title(ModuleKind kind) {
    switch (kind) {
        case ModuleKind::checkup:
            return tr("Checkup");
        case ModuleKind::cleanup:
            return tr("Cleanup");
        case ModuleKind::protection:
            return tr("Protection");
        case ModuleKind::performance:
            return tr("Performance");
        case ModuleKind::applications:
            return tr("Applications");
        case ModuleKind::clutter:
            return tr("Clutter");
        case ModuleKind::spaceMap:
            return tr("Space Map");
        case ModuleKind::myTools:
            return tr("My Tools");
        case ModuleKind::myActivity:
            return tr("My Activity");
    }
    return {};
}

// My Tools and My Activity have pages of their own instead of the intro, scanning and results
// screens.
inline bool hasScanFlow(ModuleKind kind) { return kind != ModuleKind::myTools && kind != ModuleKind::myActivity; }

}  // namespace sorvanto
