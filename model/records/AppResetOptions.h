#pragma once
// What an application reset keeps, and the kinds of application data a reset tells apart.

#include <array>
#include <cstddef>

#include "platform/Hashing.h"

namespace sorvanto {

// The class of application data a resource is for a reset. A resource with none is not data
// (the application, its helpers, its jobs and registrations): a reset never removes it.
enum class AppResetDataKind {
    // Caches, crash reports, temporary files and the cache folders a reset finds inside data.
    caches,
    // Entries of the Preferences and ByHost folders.
    preferences,
    // Entries of the Application Support and Logs folders.
    supportData,
    // Containers, group containers, scripts, cookies, web storage and saved window state.
    personalData,
};

inline constexpr std::array<AppResetDataKind, 4> kAllAppResetDataKinds = {
    AppResetDataKind::caches,
    AppResetDataKind::preferences,
    AppResetDataKind::supportData,
    AppResetDataKind::personalData,
};

struct AppResetOptions {
    // Personal data is kept, and support data too.
    bool preservePersonalData = false;
    // Support data is kept.
    bool preserveSupportData = false;
    // Preferences are kept.
    bool preservePreferences = false;

    // Whether a reset under these options removes data of `kind`. Caches always go; support
    // data stays when either personal or support data is preserved.
    constexpr bool removes(AppResetDataKind kind) const {
        switch (kind) {
            case AppResetDataKind::caches:
                return true;
            case AppResetDataKind::preferences:
                return !preservePreferences;
            case AppResetDataKind::supportData:
                return !preserveSupportData && !preservePersonalData;
            case AppResetDataKind::personalData:
                return !preservePersonalData;
        }
        return false;
    }

    bool operator==(const AppResetOptions&) const = default;

    std::size_t hash() const { return hashFields(preservePersonalData, preserveSupportData, preservePreferences); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AppResetOptions);
