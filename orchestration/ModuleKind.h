#pragma once
// The nine modules of the application. Stored and exchanged as their raw values; a text that
// is none of them does not decode.

#include <array>
#include <optional>
#include <string>
#include <string_view>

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
    ModuleKind::checkup, ModuleKind::cleanup, ModuleKind::protection,
    ModuleKind::performance, ModuleKind::applications, ModuleKind::clutter,
    ModuleKind::spaceMap, ModuleKind::myTools, ModuleKind::myActivity,
};

inline std::string toRaw(ModuleKind kind) {
    switch (kind) {
        case ModuleKind::checkup: return "checkup";
        case ModuleKind::cleanup: return "cleanup";
        case ModuleKind::protection: return "protection";
        case ModuleKind::performance: return "performance";
        case ModuleKind::applications: return "applications";
        case ModuleKind::clutter: return "clutter";
        case ModuleKind::spaceMap: return "spaceMap";
        case ModuleKind::myTools: return "myTools";
        case ModuleKind::myActivity: return "myActivity";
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

}  // namespace sorvanto
