#pragma once
// What an application reset keeps.

#include <cstddef>

#include "platform/Hashing.h"

namespace sorvanto {

struct AppResetOptions {
    // Personal data is kept, and support data too.
    bool preservePersonalData = false;
    // Support data is kept.
    bool preserveSupportData = false;
    // Preferences are kept.
    bool preservePreferences = false;

    bool operator==(const AppResetOptions&) const = default;

    std::size_t hash() const { return hashFields(preservePersonalData, preserveSupportData, preservePreferences); }
};

}  // namespace sorvanto

SORVANTO_STD_HASH(sorvanto::AppResetOptions);
