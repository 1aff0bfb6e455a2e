#pragma once
// The closed list of kinds a file of an application can have: it groups the file in the review
// screens and steers the selection and reset rules.

#include <array>
#include <optional>
#include <string>

#include "platform/Localization.h"

namespace sorvanto {

enum class AppFileKind {
    binaries,
    caches,
    container,
    logs,
    loginItems,
    backgroundServices,
    preferences,
    supportingFiles,
    crashReports,
    plugins,
    temporaryFiles,
    installers,
};

// Every kind, in the order lists show them.
inline constexpr std::array<AppFileKind, 12> kAllAppFileKinds = {
    AppFileKind::binaries,    AppFileKind::caches,          AppFileKind::container,
    AppFileKind::logs,        AppFileKind::loginItems,      AppFileKind::backgroundServices,
    AppFileKind::preferences, AppFileKind::supportingFiles, AppFileKind::crashReports,
    AppFileKind::plugins,     AppFileKind::temporaryFiles,  AppFileKind::installers,
};

// The stored name of a kind, equal to its case name.
inline std::string toRaw(AppFileKind kind) {
    switch (kind) {
        case AppFileKind::binaries:
            return "binaries";
        case AppFileKind::caches:
            return "caches";
        case AppFileKind::container:
            return "container";
        case AppFileKind::logs:
            return "logs";
        case AppFileKind::loginItems:
            return "loginItems";
        case AppFileKind::backgroundServices:
            return "backgroundServices";
        case AppFileKind::preferences:
            return "preferences";
        case AppFileKind::supportingFiles:
            return "supportingFiles";
        case AppFileKind::crashReports:
            return "crashReports";
        case AppFileKind::plugins:
            return "plugins";
        case AppFileKind::temporaryFiles:
            return "temporaryFiles";
        case AppFileKind::installers:
            return "installers";
    }
    return {};
}

// The kind whose stored name is exactly `raw` (case matters); absent for anything else.
inline std::optional<AppFileKind> appFileKindFromRaw(const std::string& raw) {
    for (AppFileKind kind : kAllAppFileKinds) {
        if (toRaw(kind) == raw) return kind;
    }
    return std::nullopt;
}

// The display title of a kind, localised.
inline std::string title(AppFileKind kind) {
    switch (kind) {
        case AppFileKind::binaries:
            return tr("Programs and Menu Entries");
        case AppFileKind::caches:
            return tr("Caches");
        case AppFileKind::container:
            return tr("Container");
        case AppFileKind::logs:
            return tr("Logs");
        case AppFileKind::loginItems:
            return tr("Login Items");
        case AppFileKind::backgroundServices:
            return tr("Background Services");
        case AppFileKind::preferences:
            return tr("Preferences");
        case AppFileKind::supportingFiles:
            return tr("Supporting Files");
        case AppFileKind::crashReports:
            return tr("Crash Reports");
        case AppFileKind::plugins:
            return tr("Plug-ins");
        case AppFileKind::temporaryFiles:
            return tr("Temporary Files");
        case AppFileKind::installers:
            return tr("Installers");
    }
    return {};
}

}  // namespace sorvanto
